# Hundreds of worker processes killed at every few file operations: a minute or more (it is
# started first, see the cost set in tests/CMakeLists.txt).
set_tests_properties(tst_backup_service_crash PROPERTIES TIMEOUT 1200 LABELS "services;long")
