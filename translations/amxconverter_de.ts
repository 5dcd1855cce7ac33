<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>amxConverterDialog</name>
    <message>
        <source>This file is not an AMX file.</source>
        <translation>Diese Datei ist keine AMX-Datei.</translation>
    </message>
    <message>
        <source>This AMX version is not supported.</source>
        <translation>Diese AMX-Version wird nicht unterstützt.</translation>
    </message>
    <message>
        <source>This file is too short to be an AMX file.</source>
        <translation>Diese Datei ist zu kurz für eine AMX-Datei.</translation>
    </message>
    <message>
        <source>This file is too large to be an AMX file.</source>
        <translation>Diese Datei ist zu groß für eine AMX-Datei.</translation>
    </message>
    <message>
        <source>This is not a regular file.</source>
        <translation>Dies ist keine normale Datei.</translation>
    </message>
    <message>
        <source>This file changed while it was read.</source>
        <translation>Diese Datei hat sich beim Lesen geändert.</translation>
    </message>
    <message>
        <source>There is not enough memory to read this file.</source>
        <translation>Der Speicher reicht nicht, um diese Datei zu lesen.</translation>
    </message>
    <message>
        <source>This file cannot be read: %1.</source>
        <translation>Diese Datei kann nicht gelesen werden: %1.</translation>
    </message>
    <message>
        <source>The folder does not exist</source>
        <translation>Der Ordner existiert nicht</translation>
    </message>
    <message>
        <source>The file does not exist</source>
        <translation>Die Datei existiert nicht</translation>
    </message>
    <message>
        <source>It is a folder</source>
        <translation>Es ist ein Ordner</translation>
    </message>
    <message>
        <source>It is not a regular file</source>
        <translation>Es ist keine normale Datei</translation>
    </message>
    <message>
        <source>It is the input file itself</source>
        <translation>Es ist die Eingabedatei selbst</translation>
    </message>
    <message>
        <source>Another program changed it during the conversion</source>
        <translation>Ein anderes Programm hat sie während der Umwandlung geändert</translation>
    </message>
    <message>
        <source>It is no longer the file that was checked</source>
        <translation>Es ist nicht mehr die geprüfte Datei</translation>
    </message>
    <message>
        <source>It would be too large for an AMX file</source>
        <translation>Sie würde zu groß für eine AMX-Datei</translation>
    </message>
    <message>
        <source>It is not an AMX file</source>
        <translation>Es ist keine AMX-Datei</translation>
    </message>
    <message>
        <source>Its AMX version is not supported</source>
        <translation>Ihre AMX-Version wird nicht unterstützt</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>AMX scripts (*.amx)</source>
        <translation>AMX-Skripte (*.amx)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Choose the AMX file to convert</source>
        <translation>AMX-Datei zum Umwandeln wählen</translation>
    </message>
    <message>
        <source>Save the converted file as</source>
        <translation>Umgewandelte Datei speichern unter</translation>
    </message>
    <message>
        <source>Replace file</source>
        <translation>Datei ersetzen</translation>
    </message>
    <message>
        <source>%1 already exists. Replace it?</source>
        <translation>%1 existiert bereits. Ersetzen?</translation>
    </message>
    <message>
        <source>Output file %1 could not be written.</source>
        <translation>Die Ausgabedatei %1 konnte nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>You have severer memory problems.
Buy a new computer.</source>
        <translation>Der Arbeitsspeicher reicht nicht aus.</translation>
    </message>
    <message>
        <source>Could not open input file %1.</source>
        <translation>Die Eingabedatei %1 konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>The input file %1 is too short to be an AMX file.</source>
        <translation>Die Eingabedatei %1 ist zu kurz für eine AMX-Datei.</translation>
    </message>
    <message>
        <source>An unhandled error occured. Dump this stupid program.</source>
        <translation>Ein unerwarteter Fehler ist aufgetreten.</translation>
    </message>
    <message>
        <source>%1 was converted, but its folder could not be flushed to disk, so a power cut may still undo the conversion.</source>
        <translation>%1 wurde umgewandelt, aber sein Ordner konnte nicht auf die Platte geschrieben werden; ein Stromausfall kann die Umwandlung noch rückgängig machen.</translation>
    </message>
    <message>
        <source>This file does not exist.</source>
        <translation>Diese Datei existiert nicht.</translation>
    </message>
    <message>
        <source>Choose the folder for the converted files</source>
        <translation>Ordner für die umgewandelten Dateien wählen</translation>
    </message>
    <message>
        <source>It is now in %1 format; nothing to convert.</source>
        <translation>Sie hat jetzt das Format %1; es gibt nichts umzuwandeln.</translation>
    </message>
    <message>
        <source>The input file %1 changed since it was checked. The window now shows it as it is.</source>
        <translation>Die Datei %1 hat sich seit der Prüfung geändert. Das Fenster zeigt sie jetzt, wie sie ist.</translation>
    </message>
    <message>
        <source>This file is read-only. Name an output file to convert it.</source>
        <translation>Diese Datei ist schreibgeschützt. Geben Sie eine Ausgabedatei an, um sie umzuwandeln.</translation>
    </message>
    <message>
        <source>This folder is read-only. Name an output file elsewhere to convert it.</source>
        <translation>Dieser Ordner ist schreibgeschützt. Geben Sie eine Ausgabedatei an einem anderen Ort an, um die Datei umzuwandeln.</translation>
    </message>
    <message>
        <source>The input file is in %1 format. It will be converted to %2 format.</source>
        <translation>Die Datei hat das Format %1 und wird in das Format %2 umgewandelt.</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>Cancelled. Nothing was changed.</source>
        <translation>Abgebrochen. Nichts wurde geändert.</translation>
    </message>
    <message>
        <source>%1 could not be rewritten.</source>
        <translation>%1 konnte nicht neu geschrieben werden.</translation>
    </message>
    <message>
        <source>Conversion running</source>
        <translation>Umwandlung läuft</translation>
    </message>
    <message>
        <source>A conversion is running. Cancel it and close the window?</source>
        <translation>Eine Umwandlung läuft. Abbrechen und das Fenster schließen?</translation>
    </message>
    <message>
        <source>About amxconverter</source>
        <translation>Über amxconverter</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;amxconverter %1&lt;/b&gt;&lt;/p&gt;&lt;p&gt;Converts compiled AMX scripts between the Windows and the Linux header layout, in place or into a new file, without losing a byte.&lt;/p&gt;&lt;p&gt;For whole folders, from a terminal or a script, use &lt;b&gt;amxconvert&lt;/b&gt; (&lt;tt&gt;amxconvert --help&lt;/tt&gt;).&lt;/p&gt;&lt;p&gt;MIT license. Copyright the amxconverter authors.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;amxconverter %1&lt;/b&gt;&lt;/p&gt;&lt;p&gt;Wandelt kompilierte AMX-Skripte zwischen dem Windows- und dem Linux-Kopfformat um, an Ort und Stelle oder in eine neue Datei, ohne ein Byte zu verlieren.&lt;/p&gt;&lt;p&gt;Für ganze Ordner, im Terminal oder in einem Skript: &lt;b&gt;amxconvert&lt;/b&gt; (&lt;tt&gt;amxconvert --help&lt;/tt&gt;).&lt;/p&gt;&lt;p&gt;MIT-Lizenz. Copyright die Autoren von amxconverter.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>This folder holds no AMX files.</source>
        <translation>Dieser Ordner enthält keine AMX-Dateien.</translation>
    </message>
    <message numerus="yes">
        <source>%n files in the list below</source>
        <translation>
            <numerusform>%n Datei in der Liste unten</numerusform>
            <numerusform>%n Dateien in der Liste unten</numerusform>
        </translation>
    </message>
    <message>
        <source>Output folder (empty: convert in place)</source>
        <translation>Ausgabeordner (leer: an Ort und Stelle umwandeln)</translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation>Wird geprüft...</translation>
    </message>
    <message>
        <source>%1 to %2</source>
        <translation>%1 nach %2</translation>
    </message>
    <message>
        <source>%1 files, %2 to convert.</source>
        <translation>%1 Dateien, %2 umzuwandeln.</translation>
    </message>
    <message>
        <source>The output folder %1 does not exist.</source>
        <translation>Der Ausgabeordner %1 existiert nicht.</translation>
    </message>
    <message>
        <source>Converted</source>
        <translation>Umgewandelt</translation>
    </message>
    <message>
        <source>Cancelled, unchanged</source>
        <translation>Abgebrochen, unverändert</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>Fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>%1 is not a folder. Name a folder for the converted files.</source>
        <translation>%1 ist kein Ordner. Geben Sie einen Ordner für die umgewandelten Dateien an.</translation>
    </message>
    <message>
        <source>The output folder %1 is read-only.</source>
        <translation>Der Ausgabeordner %1 ist schreibgeschützt.</translation>
    </message>
    <message>
        <source>&amp;Replace</source>
        <translation>&amp;Ersetzen</translation>
    </message>
    <message>
        <source>Replace &amp;All</source>
        <translation>&amp;Alle ersetzen</translation>
    </message>
    <message>
        <source>&amp;Skip</source>
        <translation>Über&amp;springen</translation>
    </message>
    <message numerus="yes">
        <source>Converting %n files.</source>
        <translation>
            <numerusform>%n Datei wird umgewandelt.</numerusform>
            <numerusform>%n Dateien werden umgewandelt.</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of %2 files</source>
        <translation>%1 von %2 Dateien</translation>
    </message>
    <message>
        <source>%1, %2 of %3</source>
        <translation>%1, %2 von %3</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Conversion</source>
        <translation>Umwandlung</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>%1 converted, %2 failed, %3 refused, %4 cancelled, %5 skipped</source>
        <translation>%1 umgewandelt, %2 fehlgeschlagen, %3 abgelehnt, %4 abgebrochen, %5 übersprungen</translation>
    </message>
    <message>
        <source>%1 converted, %2 failed, %3 refused, %4 cancelled</source>
        <translation>%1 umgewandelt, %2 fehlgeschlagen, %3 abgelehnt, %4 abgebrochen</translation>
    </message>
    <message>
        <source>Another file of the list has this name</source>
        <translation>Eine andere Datei der Liste hat diesen Namen</translation>
    </message>
    <message>
        <source>Read-only; choose an output folder</source>
        <translation>Schreibgeschützt; wählen Sie einen Ausgabeordner</translation>
    </message>
    <message>
        <source>Its folder is read-only; choose an output folder</source>
        <translation>Ihr Ordner ist schreibgeschützt; wählen Sie einen Ausgabeordner</translation>
    </message>
    <message>
        <source>Converted, but its folder could not be flushed: %1</source>
        <translation>Umgewandelt, aber ihr Ordner konnte nicht auf die Platte geschrieben werden: %1</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Not converted</source>
        <translation>Nicht umgewandelt</translation>
    </message>
    <message>
        <source>Skipped, not replaced</source>
        <translation>Übersprungen, nicht ersetzt</translation>
    </message>
    <message>
        <source>This is a folder. Press Enter to list the AMX files it holds.</source>
        <translation>Dies ist ein Ordner. Drücken Sie die Eingabetaste, um die AMX-Dateien darin aufzulisten.</translation>
    </message>
    <message>
        <source>This file is damaged: its header says %1 bytes, the file has %2.</source>
        <translation>Diese Datei ist beschädigt: Ihr Dateikopf nennt %1 Bytes, die Datei hat %2.</translation>
    </message>
    <message>
        <source>It is damaged: its header says %1 bytes, the file has %2</source>
        <translation>Sie ist beschädigt: Ihr Dateikopf nennt %1 Bytes, die Datei hat %2</translation>
    </message>
    <message>
        <source>This file is damaged: the position of %1 lies outside the file.</source>
        <translation>Diese Datei ist beschädigt: Die Position von %1 liegt außerhalb der Datei.</translation>
    </message>
    <message>
        <source>It is damaged: the position of %1 lies outside the file</source>
        <translation>Sie ist beschädigt: Die Position von %1 liegt außerhalb der Datei</translation>
    </message>
    <message>
        <source>This file cannot be converted to %1 format: %2 is %3, more than its %4 bits hold.</source>
        <translation>Diese Datei kann nicht in das Format %1 umgewandelt werden: %2 ist %3 und passt nicht in %4 Bit.</translation>
    </message>
    <message>
        <source>It cannot be converted to %1 format: %2 is %3, more than its %4 bits hold</source>
        <translation>Sie kann nicht in das Format %1 umgewandelt werden: %2 ist %3 und passt nicht in %4 Bit</translation>
    </message>
    <message>
        <source>This file cannot be converted to %1 format: the result would be read as %2 format.</source>
        <translation>Diese Datei kann nicht in das Format %1 umgewandelt werden: Das Ergebnis würde als Format %2 gelesen.</translation>
    </message>
    <message>
        <source>It cannot be converted to %1 format: the result would be read as %2 format</source>
        <translation>Sie kann nicht in das Format %1 umgewandelt werden: Das Ergebnis würde als Format %2 gelesen</translation>
    </message>
    <message>
        <source>table %1</source>
        <translation>Tabelle %1</translation>
    </message>
    <message>
        <source>count %1</source>
        <translation>Anzahl %1</translation>
    </message>
    <message>
        <source>the trailer</source>
        <translation>das Schlussfeld</translation>
    </message>
    <message>
        <source>The input file %1 cannot be converted.</source>
        <translation>Die Datei %1 kann nicht umgewandelt werden.</translation>
    </message>
    <message>
        <source>This file is in use by another program.</source>
        <translation>Diese Datei wird von einem anderen Programm verwendet.</translation>
    </message>
    <message>
        <source>It is in use by another program</source>
        <translation>Sie wird von einem anderen Programm verwendet</translation>
    </message>
    <message>
        <source>This file is being written by another program.</source>
        <translation>Diese Datei wird gerade von einem anderen Programm geschrieben.</translation>
    </message>
    <message>
        <source>It is being written by another program</source>
        <translation>Sie wird gerade von einem anderen Programm geschrieben</translation>
    </message>
    <message>
        <source>Another program replaced it during the conversion: it holds that program&apos;s file now</source>
        <translation>Ein anderes Programm hat sie während der Umwandlung ersetzt: Sie enthält jetzt die Datei dieses Programms</translation>
    </message>
    <message>
        <source>Another program opened it for writing as it was replaced: it holds the converted file, with what that program writes</source>
        <translation>Ein anderes Programm hat sie zum Schreiben geöffnet, als sie ersetzt wurde: Sie enthält die umgewandelte Datei mit dem, was dieses Programm schreibt</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>%1 was converted, but not everything of the old file was kept:</source>
        <translation>%1 wurde umgewandelt, aber nicht alles der alten Datei wurde behalten:</translation>
    </message>
    <message>
        <source>%1 was not converted.</source>
        <translation>%1 wurde nicht umgewandelt.</translation>
    </message>
    <message>
        <source>The extended attributes of the file could not be read: %1.</source>
        <translation>Die erweiterten Attribute der Datei konnten nicht gelesen werden: %1.</translation>
    </message>
    <message>
        <source>The ACL of the file was not kept: %1; its permissions give no one more access than the ACL did.</source>
        <translation>Die ACL der Datei wurde nicht behalten: %1; ihre Rechte geben niemandem mehr Zugriff, als die ACL gab.</translation>
    </message>
    <message>
        <source>The extended attribute %1 of the file was not kept: %2.</source>
        <translation>Das erweiterte Attribut %1 der Datei wurde nicht behalten: %2.</translation>
    </message>
    <message>
        <source>The owner could not be kept: %1; the file is now %2&apos;s.</source>
        <translation>Der Eigentümer konnte nicht behalten werden: %1; die Datei gehört jetzt %2.</translation>
    </message>
    <message>
        <source>The group could not be kept: %1; the file&apos;s group is now %2.</source>
        <translation>Die Gruppe konnte nicht behalten werden: %1; die Gruppe der Datei ist jetzt %2.</translation>
    </message>
    <message>
        <source>The converted file, which another program opened for writing, is kept beside it as %1.</source>
        <translation>Die umgewandelte Datei, die ein anderes Programm zum Schreiben geöffnet hat, liegt daneben als %1.</translation>
    </message>
    <message>
        <source>The file it replaced is kept beside it as %1.</source>
        <translation>Die ersetzte Datei liegt daneben als %1.</translation>
    </message>
    <message>
        <source>Another name (hard link) of the file keeps the old contents.</source>
        <translation>Ein weiterer Name (harter Link) der Datei behält den alten Inhalt.</translation>
    </message>
    <message>
        <source>%1 other names (hard links) of the file keep the old contents.</source>
        <translation>%1 weitere Namen (harte Links) der Datei behalten den alten Inhalt.</translation>
    </message>
    <message>
        <source>%1 was converted while another program was writing to it.</source>
        <translation>%1 wurde umgewandelt, während ein anderes Programm hineinschrieb.</translation>
    </message>
</context>
<context>
    <name>amxConverterDialogBase</name>
    <message>
        <source>Convert Brevak amx files between Windows and Linux</source>
        <translation>Brevak-AMX-Dateien umwandeln (Windows ↔ Linux)</translation>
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
        <source>Choose the amx file that you want to convert into either Linux or Windows format. The format to convert into will be automaitcally detected. A Winodws file gets converted into a Linux file and vice versa.</source>
        <translation>Wählen Sie die AMX-Datei, die Sie umwandeln möchten. Das Zielformat wird automatisch erkannt: Eine Windows-Datei wird zur Linux-Datei und umgekehrt.</translation>
    </message>
    <message>
        <source>Conversion successful.</source>
        <translation>Fertig umgewandelt.</translation>
    </message>
    <message>
        <source>The input file is in</source>
        <translation>Die Datei hat das Format</translation>
    </message>
    <message>
        <source>&lt;font color=&quot;blue&quot; size=&quot;+2&quot;&gt;Windows&lt;/font&gt;</source>
        <translation>&lt;font color=&quot;blue&quot; size=&quot;+2&quot;&gt;Windows&lt;/font&gt;</translation>
    </message>
    <message>
        <source>format. It will be converted to</source>
        <translation>und wird in das Format</translation>
    </message>
    <message>
        <source>&lt;font color=&quot;purple&quot; size=&quot;+2&quot;&gt;Linux&lt;/font&gt;</source>
        <translation>&lt;font color=&quot;purple&quot; size=&quot;+2&quot;&gt;Linux&lt;/font&gt;</translation>
    </message>
    <message>
        <source>format.</source>
        <translation>umgewandelt.</translation>
    </message>
    <message>
        <source>Leave this field blank if you want to overwrite the original file. If you want to keep the original file and write the converted file into a new file, enter the name for the new file here.</source>
        <translation>Bleibt das Feld leer, wird die Originaldatei überschrieben. Um sie zu behalten und das Ergebnis in eine neue Datei zu schreiben, geben Sie hier deren Namen ein.</translation>
    </message>
    <message>
        <source>Browse for the AMX file to convert</source>
        <translation>AMX-Datei zum Umwandeln suchen</translation>
    </message>
    <message>
        <source>Browse for the output file name</source>
        <translation>Namen der Ausgabedatei suchen</translation>
    </message>
    <message>
        <source>&amp;Amx file to convert</source>
        <translation>&amp;AMX-Datei</translation>
    </message>
    <message>
        <source>B&amp;rowse...</source>
        <translation>&amp;Suchen...</translation>
    </message>
    <message>
        <source>&amp;Output file name</source>
        <translation>Ausgabe&amp;datei</translation>
    </message>
    <message>
        <source>Bro&amp;wse...</source>
        <translation>Such&amp;en...</translation>
    </message>
    <message>
        <source>Cance&amp;l</source>
        <translation>Abbre&amp;chen</translation>
    </message>
    <message>
        <source>Open &amp;Folder</source>
        <translation>&amp;Ordner öffnen</translation>
    </message>
    <message>
        <source>Files to convert</source>
        <translation>Umzuwandelnde Dateien</translation>
    </message>
</context>
</TS>
