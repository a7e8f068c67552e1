# Also runs LibreOffice for a real .docx and .xlsx (some ten seconds on a busy machine).
set_tests_properties(tst_option_tab PROPERTIES LABELS "ui;interop")
