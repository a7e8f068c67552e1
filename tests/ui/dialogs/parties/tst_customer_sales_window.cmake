# The same window on a large screen as well.
add_test(NAME tst_customer_sales_window_1920 COMMAND tst_customer_sales_window 1920x1080)
set_tests_properties(tst_customer_sales_window_1920 PROPERTIES TIMEOUT 600 LABELS "ui/dialogs")
