# Runs openpyxl once and LibreOffice once over five workbooks: seconds, more on a cold start.
set_tests_properties(tst_excel_handler_interop PROPERTIES TIMEOUT 900 LABELS "documents;interop")
