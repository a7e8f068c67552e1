# Starts a Python HTTP server on the loopback address.
set_tests_properties(tst_product_image_service PROPERTIES TIMEOUT 120 LABELS "services;network")
