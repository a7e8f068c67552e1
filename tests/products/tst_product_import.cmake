# Builds its sheets with openpyxl (the two-million-row one takes a few seconds) and has
# LibreOffice convert one of them.
set_tests_properties(tst_product_import PROPERTIES TIMEOUT 300 LABELS "products;interop")
