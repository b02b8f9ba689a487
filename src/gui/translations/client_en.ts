<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>FHX::FileDetails</name>
    <message numerus="yes">
        <source>Locked by %1 - Expires in %2 minute(s)</source>
        <comment>remaining time before lock expires</comment>
        <translation>
            <numerusform>Locked by %1 - Expires in %2 minute</numerusform>
            <numerusform>Locked by %1 - Expires in %2 minutes</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FHX::Folder</name>
    <message numerus="yes">
        <source>%1 and %n other file(s) have sync conflicts.</source>
        <translation>
            <numerusform>%1 and %n other file have sync conflicts.</numerusform>
            <numerusform>%1 and %n other files have sync conflicts.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 and %n other file(s) could not be synced due to errors. See the log for details.</source>
        <translation>
            <numerusform>%1 and %n other file could not be synced due to errors. See the log for details.</numerusform>
            <numerusform>%1 and %n other files could not be synced due to errors. See the log for details.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FHX::FolderMan</name>
    <message numerus="yes">
        <source>%n item(s) could not be synced because of their names:</source>
        <translation>
            <numerusform>%n item could not be synced because of its name:</numerusform>
            <numerusform>%n items could not be synced because of their names:</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FHX::FolderStatusModel</name>
    <message numerus="yes">
        <source>Waiting for %n other folder(s)…</source>
        <translation>
            <numerusform>Waiting for %n other folder…</numerusform>
            <numerusform>Waiting for %n other folders…</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FHX::SocketApi</name>
    <message numerus="yes">
        <source>Expires in %n minutes</source>
        <comment>remaining time before lock expires</comment>
        <translation>
            <numerusform>Expires in %n minute</numerusform>
            <numerusform>Expires in %n minutes</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FHX::User</name>
    <message numerus="yes">
        <source>%n notification(s)</source>
        <translation>
            <numerusform>%n notification</numerusform>
            <numerusform>%n notifications</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file name(s) not allowed</source>
        <translation>
            <numerusform>%n file name not allowed</numerusform>
            <numerusform>%n file names not allowed</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Rename &quot;%1&quot; and %n other file(s) to sync them.</source>
        <translation>
            <numerusform>Rename &quot;%1&quot; and %n other file to sync them.</numerusform>
            <numerusform>Rename &quot;%1&quot; and %n other files to sync them.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FHX::UserStatusSelectorModel</name>
    <message numerus="yes">
        <source>%n minute(s)</source>
        <translation>
            <numerusform>%n minute</numerusform>
            <numerusform>%n minutes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s)</source>
        <translation>
            <numerusform>%n hour</numerusform>
            <numerusform>%n hours</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s)</source>
        <translation>
            <numerusform>%n day</numerusform>
            <numerusform>%n days</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message numerus="yes">
        <source>%n second(s) ago</source>
        <translation>
            <numerusform>%n second ago</numerusform>
            <numerusform>%n seconds ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minute(s) ago</source>
        <translation>
            <numerusform>%n minute ago</numerusform>
            <numerusform>%n minutes ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s) ago</source>
        <translation>
            <numerusform>%n hour ago</numerusform>
            <numerusform>%n hours ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s) ago</source>
        <translation>
            <numerusform>%n day ago</numerusform>
            <numerusform>%n days ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n month(s) ago</source>
        <translation>
            <numerusform>%n month ago</numerusform>
            <numerusform>%n months ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n year(s) ago</source>
        <translation>
            <numerusform>%n year ago</numerusform>
            <numerusform>%n years ago</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ResolveConflictsDialog</name>
    <message numerus="yes">
        <source>%1 files in conflict</source>
        <comment>indicate the number of conflicts to resolve</comment>
        <translation>
            <numerusform>%1 file in conflict</numerusform>
            <numerusform>%1 files in conflict</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Utility</name>
    <message numerus="yes">
        <source>%n year(s)</source>
        <translation>
            <numerusform>%n year</numerusform>
            <numerusform>%n years</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n month(s)</source>
        <translation>
            <numerusform>%n month</numerusform>
            <numerusform>%n months</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s)</source>
        <translation>
            <numerusform>%n day</numerusform>
            <numerusform>%n days</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s)</source>
        <translation>
            <numerusform>%n hour</numerusform>
            <numerusform>%n hours</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minute(s)</source>
        <translation>
            <numerusform>%n minute</numerusform>
            <numerusform>%n minutes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n second(s)</source>
        <translation>
            <numerusform>%n second</numerusform>
            <numerusform>%n seconds</numerusform>
        </translation>
    </message>
</context>
</TS>
