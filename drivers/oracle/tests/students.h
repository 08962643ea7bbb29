// The driver tests' main table, as the tests and their second process declare it.
#ifndef KOR_DRIVERS_ORACLE_TESTS_STUDENTS_H
#define KOR_DRIVERS_ORACLE_TESTS_STUDENTS_H

#include <string>

namespace ora_test {

// The table STUDENTS of user OGR in the database of alias; extra is appended
// to the FILE line's attributes.
inline std::string StudentsDeclaration(const std::string& alias, const std::string& extra = "") {
  return "STUDENTS  FILE,DRIVER('ORACLE'),NAME('ogr.STUDENTS'),OWNER('ogr/ogr@" + alias +
         "'),PRE(STU)" + extra +
         "\n"
         "IDKEY       KEY(STU:ID),PRIMARY\n"
         "NAMEKEY     KEY(STU:SURNAME,STU:NAME),DUP\n"
         "BORNKEY     KEY(-STU:BORN,STU:ID)\n"
         "RECORD      RECORD\n"
         "ID            LONG\n"
         "SURNAME       STRING(20)\n"
         "NAME          STRING(15)\n"
         "BORN          DATE\n"
         "SCORE         PDECIMAL(5,2)\n"
         "NOTE          CSTRING(21)\n"
         "            END\n"
         "          END\n";
}

}  // namespace ora_test

#endif  // KOR_DRIVERS_ORACLE_TESTS_STUDENTS_H
