# Reads its workbooks back with openpyxl and LibreOffice.
set_tests_properties(tst_product_export PROPERTIES TIMEOUT 300 LABELS "products;interop")
