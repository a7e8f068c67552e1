# Fills 80 workbooks (20 shapes at 1, 3, 40 and 300 lines), then runs openpyxl once and LibreOffice once over all of them.
set_tests_properties(tst_excel_handler_print PROPERTIES TIMEOUT 600 LABELS "documents;interop")
