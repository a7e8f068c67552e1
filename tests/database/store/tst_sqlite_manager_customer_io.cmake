# Also runs openpyxl and LibreOffice as independent workbook programs: a few seconds, more on a cold start.
set_tests_properties(tst_sqlite_manager_customer_io PROPERTIES TIMEOUT 900 LABELS "database;interop")
