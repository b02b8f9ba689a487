<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>FHX::fernHoldGui</name>
    <message>
        <source>Please sign in</source>
        <translation>Por favor, entre na sua conta</translation>
    </message>
    <message>
        <source>Disconnected from %1</source>
        <translation>Desconectado de %1</translation>
    </message>
    <message>
        <source>There are no sync folders configured.</source>
        <translation>Não há pastas de sincronização configuradas.</translation>
    </message>
    <message>
        <source>Account synchronization is disabled</source>
        <translation>A sincronização da conta está desativada</translation>
    </message>
</context>
</TS>
