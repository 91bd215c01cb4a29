<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Command</name>
    <message>
        <source>Cannot start &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht gestartet werden: %2</translation>
    </message>
</context>
<context>
    <name>Error</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
</context>
<context>
    <name>Hint</name>
    <message>
        <source>No areas are watched. Right-click for Options.</source>
        <translation>Es werden keine Areas überwacht. Rechtsklick für die Optionen.</translation>
    </message>
    <message>
        <source>No new messages.</source>
        <translation>Keine neuen Nachrichten.</translation>
    </message>
    <message numerus="yes">
        <source>Total %n new message(s), %1 to you (seen).</source>
        <translation>
            <numerusform>Insgesamt %n neue Nachricht, %1 an Sie (gesehen).</numerusform>
            <numerusform>Insgesamt %n neue Nachrichten, %1 an Sie (gesehen).</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Total %n new message(s), %1 to you.</source>
        <translation>
            <numerusform>Insgesamt %n neue Nachricht, %1 an Sie.</numerusform>
            <numerusform>Insgesamt %n neue Nachrichten, %1 an Sie.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Total %n new message(s) (seen).</source>
        <translation>
            <numerusform>Insgesamt %n neue Nachricht (gesehen).</numerusform>
            <numerusform>Insgesamt %n neue Nachrichten (gesehen).</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Total %n new message(s).</source>
        <translation>
            <numerusform>Insgesamt %n neue Nachricht.</numerusform>
            <numerusform>Insgesamt %n neue Nachrichten.</numerusform>
        </translation>
    </message>
    <message>
        <source>1 area could not be read.</source>
        <translation>1 Area konnte nicht gelesen werden.</translation>
    </message>
    <message numerus="yes">
        <source>%n areas could not be read.</source>
        <translation>
            <numerusform>%n Area konnte nicht gelesen werden.</numerusform>
            <numerusform>%n Areas konnten nicht gelesen werden.</numerusform>
        </translation>
    </message>
    <message>
        <source>Click for details.</source>
        <translation>Details per Klick.</translation>
    </message>
    <message>
        <source>Scanning areas...</source>
        <translation>Areas werden geprüft...</translation>
    </message>
    <message>
        <source>Zeb is busy right now.</source>
        <translation>Zeb ist gerade beschäftigt.</translation>
    </message>
    <message>
        <source> and more</source>
        <translation> und weitere</translation>
    </message>
    <message>
        <source>1 area not watched: %1 line %2.</source>
        <translation>1 Area nicht überwacht: %1 Zeile %2.</translation>
    </message>
    <message numerus="yes">
        <source>%n areas not watched: %1 lines %2.</source>
        <translation>
            <numerusform>%n Area nicht überwacht: %1 Zeilen %2.</numerusform>
            <numerusform>%n Areas nicht überwacht: %1 Zeilen %2.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Notification</name>
    <message>
        <source>1 new message to you</source>
        <translation>1 neue Nachricht an Sie</translation>
    </message>
    <message numerus="yes">
        <source>%n new messages to you</source>
        <translation>
            <numerusform>%n neue Nachricht an Sie</numerusform>
            <numerusform>%n neue Nachrichten an Sie</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n new message(s)</source>
        <translation>
            <numerusform>%n neue Nachricht</numerusform>
            <numerusform>%n neue Nachrichten</numerusform>
        </translation>
    </message>
    <message>
        <source>From %1: %2</source>
        <translation>Von %1: %2</translation>
    </message>
    <message numerus="yes">
        <source>and %n more areas</source>
        <translation>
            <numerusform>und %n weitere Area</numerusform>
            <numerusform>und %n weitere Areas</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>und %n weitere</numerusform>
            <numerusform>und %n weitere</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n new in all</source>
        <translation>
            <numerusform>, insgesamt %n neu</numerusform>
            <numerusform>, insgesamt %n neu</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Popup</name>
    <message>
        <source>%1: error</source>
        <translation>%1: Fehler</translation>
    </message>
    <message>
        <source>%1: exception</source>
        <translation>%1: Ausnahmefehler</translation>
    </message>
    <message numerus="yes">
        <source>%1: %n new, %2 to you</source>
        <translation>
            <numerusform>%1: %n neu, %2 an Sie</numerusform>
            <numerusform>%1: %n neu, %2 an Sie</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1: %n new</source>
        <translation>
            <numerusform>%1: %n neu</numerusform>
            <numerusform>%1: %n neu</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: busy</source>
        <translation>%1: belegt</translation>
    </message>
    <message>
        <source>%1: no base yet</source>
        <translation>%1: noch keine Basis</translation>
    </message>
</context>
<context>
    <name>Start</name>
    <message>
        <source>Zeb is already running in %1.</source>
        <translation>Zeb läuft bereits in %1.</translation>
    </message>
    <message>
        <source>The %1 in %2 is a symbolic link to %3, which does not exist. Add the areas to watch, or import them from your tosser&apos;s configuration; Zeb saves them in %3 and keeps the link.</source>
        <translation>Die Datei %1 in %2 ist eine symbolische Verknüpfung auf %3; dieses Ziel gibt es nicht. Fügen Sie die zu überwachenden Areas hinzu oder importieren Sie sie aus der Konfiguration Ihres Tossers; Zeb speichert sie in %3 und behält die Verknüpfung bei.</translation>
    </message>
    <message>
        <source>Zeb cannot read %1: %2. Zeb does not write over it: until it is mended or moved away, the areas listed in the Options dialog are not saved.</source>
        <translation>Zeb kann %1 nicht lesen: %2. Zeb überschreibt die Datei nicht: Bis sie repariert oder entfernt ist, werden die Areas im Optionen-Dialog nicht gespeichert.</translation>
    </message>
    <message>
        <source>There is no %1 in %2. Add the areas to watch, or import them from your tosser&apos;s configuration; Zeb saves them in %3.</source>
        <translation>In %2 gibt es keine Datei %1. Fügen Sie die zu überwachenden Areas hinzu oder importieren Sie sie aus der Konfiguration Ihres Tossers; Zeb speichert sie in %3.</translation>
    </message>
</context>
<context>
    <name>TAreaEditor</name>
    <message>
        <source>Jam message base (*.JDT)</source>
        <translation>Jam-Nachrichtenbasis (*.JDT)</translation>
    </message>
    <message>
        <source>Browse for Jam message base</source>
        <translation>Jam-Nachrichtenbasis wählen</translation>
    </message>
    <message>
        <source>Fido/Opus message base (*.MSG)</source>
        <translation>Fido/Opus-Nachrichtenbasis (*.MSG)</translation>
    </message>
    <message>
        <source>Browse for Fido/Opus message base</source>
        <translation>Fido/Opus-Nachrichtenbasis wählen</translation>
    </message>
    <message>
        <source>Squish message base (*.SQD)</source>
        <translation>Squish-Nachrichtenbasis (*.SQD)</translation>
    </message>
    <message>
        <source>Browse for Squish message base</source>
        <translation>Squish-Nachrichtenbasis wählen</translation>
    </message>
    <message>
        <source>File not found.</source>
        <translation>Datei nicht gefunden.</translation>
    </message>
    <message>
        <source>Area</source>
        <translation>Area</translation>
    </message>
    <message>
        <source>Echotag:</source>
        <translation>Echotag:</translation>
    </message>
    <message>
        <source>Echotag</source>
        <translation>Echotag</translation>
    </message>
    <message>
        <source> Messagebase type: </source>
        <translation> Basistyp: </translation>
    </message>
    <message>
        <source>Messagebase type</source>
        <translation>Basistyp</translation>
    </message>
    <message>
        <source>&amp;Squish</source>
        <translation>&amp;Squish</translation>
    </message>
    <message>
        <source>&amp;Jam</source>
        <translation>&amp;Jam</translation>
    </message>
    <message>
        <source>&amp;MSG</source>
        <translation>&amp;MSG</translation>
    </message>
    <message>
        <source> Path: </source>
        <translation> Pfad: </translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Pfad</translation>
    </message>
    <message>
        <source>&amp;Browse...</source>
        <translation>&amp;Wählen...</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Wählen...</translation>
    </message>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>You must specify the echotag.</source>
        <translation>Bitte geben Sie das Echotag an.</translation>
    </message>
    <message>
        <source>You must specify a pathname.</source>
        <translation>Bitte geben Sie einen Pfad an.</translation>
    </message>
    <message>
        <source>The echotag is %1 bytes long; zeb.ctl takes at most %2 bytes of it.</source>
        <translation>Das Echotag ist %1 Bytes lang; zeb.ctl nimmt davon höchstens %2 Bytes auf.</translation>
    </message>
    <message>
        <source>The pathname is %1 bytes long; zeb.ctl takes at most %2 bytes of it.</source>
        <translation>Der Pfad ist %1 Bytes lang; zeb.ctl nimmt davon höchstens %2 Bytes auf.</translation>
    </message>
</context>
<context>
    <name>TDispatcher</name>
    <message>
        <source>&amp;Options...</source>
        <translation>&amp;Optionen...</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Read mail</source>
        <translation>Nachrichten &amp;lesen</translation>
    </message>
    <message>
        <source>Mark all as &amp;seen</source>
        <translation>Alle als &amp;gesehen markieren</translation>
    </message>
</context>
<context>
    <name>TNotifier</name>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Read mail</source>
        <translation>Nachrichten lesen</translation>
    </message>
</context>
<context>
    <name>TOptionsForm</name>
    <message>
        <source>Zeb 1.0, the echomail watcher: click here to read about FidoNet</source>
        <translation>Zeb 1.0, der Echomail-Wächter: hier klicken, um FidoNet kennenzulernen</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>&amp;Watching for areas:</source>
        <translation>Über&amp;wachte Areas:</translation>
    </message>
    <message>
        <source>Watching for areas:</source>
        <translation>Überwachte Areas:</translation>
    </message>
    <message>
        <source>&amp;Add...</source>
        <translation>&amp;Neu...</translation>
    </message>
    <message>
        <source>&amp;Edit...</source>
        <translation>&amp;Ändern...</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message>
        <source>&amp;Import...</source>
        <translation>&amp;Import...</translation>
    </message>
    <message>
        <source>&amp;Checking interval:</source>
        <translation>&amp;Prüfintervall:</translation>
    </message>
    <message>
        <source>Checking interval:</source>
        <translation>Prüfintervall:</translation>
    </message>
    <message>
        <source>Popup box:</source>
        <translation>Popup-Fenster:</translation>
    </message>
    <message>
        <source>Popup box width</source>
        <translation>Breite des Popup-Fensters</translation>
    </message>
    <message>
        <source>Popup box height</source>
        <translation>Höhe des Popup-Fensters</translation>
    </message>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>%1 sec</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>width: %1pix</source>
        <translation>Breite: %1 px</translation>
    </message>
    <message>
        <source>height: %1pix</source>
        <translation>Höhe: %1 px</translation>
    </message>
    <message numerus="yes">
        <source>%n areas found: %1 new</source>
        <translation>
            <numerusform>%n Area gefunden, davon neu: %1</numerusform>
            <numerusform>%n Areas gefunden, davon neu: %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source> (%n not created by the tosser yet)</source>
        <translation>
            <numerusform> (%n noch nicht vom Tosser angelegt)</numerusform>
            <numerusform> (%n noch nicht vom Tosser angelegt)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n already watched</source>
        <translation>
            <numerusform>, %n bereits überwacht</numerusform>
            <numerusform>, %n bereits überwacht</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n not watched: %1</source>
        <translation>
            <numerusform>, %n nicht überwacht: %1</numerusform>
            <numerusform>, %n nicht überwacht: %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>. Add the %n new areas?</source>
        <translation>
            <numerusform>. Die %n neue Area hinzufügen?</numerusform>
            <numerusform>. Die %n neuen Areas hinzufügen?</numerusform>
        </translation>
    </message>
    <message>
        <source>Import areas</source>
        <translation>Areas importieren</translation>
    </message>
    <message>
        <source>cannot import %1: %2</source>
        <translation>%1 kann nicht importiert werden: %2</translation>
    </message>
    <message>
        <source>%1 read as %2; relative paths count from %3.
</source>
        <translation>%1 als %2 gelesen; relative Pfade gelten ab %3.
</translation>
    </message>
    <message>
        <source>UserName %1 will be taken from the sysop line.
</source>
        <translation>UserName %1 wird aus der Sysop-Zeile übernommen.
</translation>
    </message>
    <message numerus="yes">
        <source>The tosser refuses %n line(s) of it:
</source>
        <translation>
            <numerusform>Der Tosser lehnt %n Zeile davon ab:
</numerusform>
            <numerusform>Der Tosser lehnt %n Zeilen davon ab:
</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation>%1 h</translation>
    </message>
</context>
<context>
    <name>TScrollPanel</name>
    <message>
        <source>New messages</source>
        <translation>Neue Nachrichten</translation>
    </message>
</context>
<context>
    <name>TShower</name>
    <message>
        <source>No new messages.</source>
        <translation>Keine neuen Nachrichten.</translation>
    </message>
    <message>
        <source>1 area could not be read: %1</source>
        <translation>1 Area konnte nicht gelesen werden: %1</translation>
    </message>
    <message numerus="yes">
        <source>%n areas could not be read: %1</source>
        <translation>
            <numerusform>%n Area konnte nicht gelesen werden: %1</numerusform>
            <numerusform>%n Areas konnten nicht gelesen werden: %1</numerusform>
        </translation>
    </message>
</context>
</TS>
