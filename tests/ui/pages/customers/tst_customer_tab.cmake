# Also runs openpyxl as an independent workbook program (a second or two).
set_tests_properties(tst_customer_tab PROPERTIES LABELS "ui;interop")
