# Fills 28 workbooks, then runs openpyxl once and LibreOffice once over all of them.
set_tests_properties(tst_excel_handler_print PROPERTIES TIMEOUT 600 LABELS "documents;interop")
