# Also runs LibreOffice once, for a document made from a shop's own template (some ten seconds).
set_tests_properties(tst_contract_tab PROPERTIES LABELS "ui;interop")
