<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>TMenu</name>
    <message>
        <location filename="../menu.cpp" line="10"/>
        <source>&amp;Open</source>
        <translation>&amp;Открыть</translation>
    </message>
    <message>
        <location filename="../menu.cpp" line="11"/>
        <source>&amp;Close</source>
        <translation>&amp;Отмена</translation>
    </message>
    <message>
        <location filename="../menu.cpp" line="12"/>
        <source>Save &amp;&amp; quit</source>
        <translation>Сохранить &amp;&amp; выйти</translation>
    </message>
    <message>
        <location filename="../menu.cpp" line="13"/>
        <source>Untranslated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gone</source>
        <translation type="vanished">Ушло</translation>
    </message>
    <message>
        <source>Blank</source>
        <translation></translation>
    </message>
    <message>
        <source>In %1: %2</source>
        <translation>В %1</translation>
    </message>
</context>
<context>
    <name>TCounts</name>
    <message>
        <source>&amp;Open</source>
        <translation>&amp;Открыть</translation>
    </message>
    <message numerus="yes">
        <source>%n new</source>
        <translation>
            <numerusform>%n новое</numerusform>
            <numerusform>%n новых</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n areas</source>
        <translation>
            <numerusform>%n область</numerusform>
            <numerusform>%n области</numerusform>
            <numerusform>областей</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n messages</source>
        <translation>
            <numerusform>%n сообщение</numerusform>
            <numerusform>%n сообщения</numerusform>
            <numerusform>%n сообщений</numerusform>
        </translation>
    </message>
</context>
</TS>
