import QtQuick
import com.stratovel.desktopclient 1.0

// A date typed in the user's short format, checked against its bounds.
SVInputTextField {
    id: root

    property alias date: backend.date
    property alias dateInMs: backend.dateMsecs
    property alias minimumDate: backend.minimumDate
    property alias minimumDateMs: backend.minimumDateMsecs
    property alias maximumDate: backend.maximumDate
    property alias maximumDateMs: backend.maximumDateMsecs

    signal userAcceptedDate()

    validInput: backend.validDate
    text: backend.dateString
    onTextEdited: backend.dateString = text
    onAccepted: {
        backend.dateString = text;
        root.userAcceptedDate();
    }

    DateFieldBackend {
        id: backend
        onDateStringChanged: if (!root.activeFocus) root.text = dateString
    }
}
