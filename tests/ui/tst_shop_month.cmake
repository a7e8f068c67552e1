# A shop's month through the real main window: the print server, two loopback servers and one
# LibreOffice conversion (about two minutes on a busy machine).
set_tests_properties(tst_shop_month PROPERTIES TIMEOUT 900 LABELS "ui;scenario")
