<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>amxConverterDialogBase</name>
    <message>
        <source>Convert Brevak amx files between Windows and Linux</source>
        <translation>Brevak-AMX-Dateien zwischen Windows und Linux umwandeln</translation>
    </message>
    <message>
        <source>Amx file to convert</source>
        <translation>AMX-Datei</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Suchen...</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Convert File</source>
        <translation>&amp;Umwandeln</translation>
    </message>
    <message>
        <source>Output file name</source>
        <translation>Ausgabedatei</translation>
    </message>
    <message>
        <source>Choose the amx file that you want to convert into either Linux or Windows format. The format to convert into will be automaitcally detected. A Winodws file gets converted into a Linux file and vice versa.</source>
        <translation>Wählen Sie die AMX-Datei, die Sie umwandeln möchten. Das Zielformat wird automatisch erkannt: Eine Windows-Datei wird zur Linux-Datei und umgekehrt.</translation>
    </message>
    <message>
        <source>Conversion successful.</source>
        <translation>Fertig umgewandelt.</translation>
    </message>
    <message>
        <source>The input file is in</source>
        <translation>Die Datei ist im</translation>
    </message>
    <message>
        <source>&lt;font color=&quot;blue&quot; size=&quot;+2&quot;&gt;Windows&lt;/font&gt;</source>
        <translation>&lt;font color=&quot;blue&quot; size=&quot;+2&quot;&gt;Windows&lt;/font&gt;</translation>
    </message>
    <message>
        <source>format. It will be converted to</source>
        <translation>Format. Sie wird umgewandelt ins</translation>
    </message>
    <message>
        <source>&lt;font color=&quot;purple&quot; size=&quot;+2&quot;&gt;Linux&lt;/font&gt;</source>
        <translation>&lt;font color=&quot;purple&quot; size=&quot;+2&quot;&gt;Linux&lt;/font&gt;</translation>
    </message>
    <message>
        <source>format.</source>
        <translation>Format.</translation>
    </message>
    <message>
        <source>Leave this field blank if you want to overwrite the original file. If you want to keep the original file and write the converted file into a new file, enter the name for the new file here.</source>
        <translation>Bleibt das Feld leer, wird die Originaldatei überschrieben. Um sie zu behalten und das Ergebnis in eine neue Datei zu schreiben, geben Sie hier deren Namen ein.</translation>
    </message>
</context>
</TS>
