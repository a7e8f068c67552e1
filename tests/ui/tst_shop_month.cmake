# A shop's month through the real main window: the print server, two loopback servers and one
# LibreOffice conversion (about two minutes on a busy machine). It holds the window to a stall
# limit, so it runs alone: another test beside it on a small machine would be measured as well.
set_tests_properties(tst_shop_month PROPERTIES TIMEOUT 900 LABELS "ui;scenario" RUN_SERIAL TRUE)
