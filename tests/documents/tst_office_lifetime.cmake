# Starts a real LibreOffice twice (tens of seconds on a busy machine).
set_tests_properties(tst_office_lifetime PROPERTIES TIMEOUT 900 LABELS "documents;interop")
