#pragma once
// What a restore keeps of the database it replaces. A restore brings back an older database, but
// the documents made since stay where they are (documents and pictures are only ever added
// back), and a number once given to a document is given for good: so the database put in place
// takes over the live one's used numbers and the index rows of the documents left in place.
//
//   Connection staged = Connection::open(staged_copy);
//   const restore_carry::Carried carried = restore_carry::carry_forward(staged, live_db, base);

#include <QString>

class Connection;

namespace restore_carry {

struct Carried {
    int numbers = 0;     // used numbers the restored database did not know
    int documents = 0;   // index rows taken over or brought up to date
};

// Into the database open on `restored` (the copy about to replace the live database `live_db` of
// the data folder `base_dir`), in one transaction: every number the live database knows as used
// by a bill, a purchase order, a contract or a quotation (recorded, or stored on a row), and the
// index row of every live document whose file is there (the live row wins over one of the same
// path; a customer id stays only where the restored customers hold that id under the row's
// customer name). Nothing when `live_db` does not exist. Raises SqlError; `restored` is then as it
// was.
Carried carry_forward(Connection& restored, const QString& live_db, const QString& base_dir);

}  // namespace restore_carry
