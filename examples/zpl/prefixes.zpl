~CT#
^XA^CD;
^FO20,30^A0N;25^FDSemicolons; commas, and changed prefixes^FS
#CC+
+FO20,80+GB200,3,3+FS
+XZ
