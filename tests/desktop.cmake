lumenkey_add_test(NAME doctor_tests
  SOURCES unit/doctor/DoctorTest.cpp
  LIBS Lumenkey::Doctor
  LABELS unit)
