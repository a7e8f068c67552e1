# Runs LibreOffice and openpyxl as independent readers: a few seconds, more on a cold start.
set_tests_properties(tst_xlsx_interop PROPERTIES TIMEOUT 900 LABELS "xlsx;interop")
