# Hundreds of worker processes killed at every few file operations: a minute or more. A high cost
# makes CTest start it first, so that it runs beside the rest of the suite.
set_tests_properties(tst_backup_service_crash PROPERTIES COST 10000 TIMEOUT 1200 LABELS "services;long")
