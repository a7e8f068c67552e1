#pragma once
// The line edits that take a document number or a name that documents print (bill and purchase
// numbers, the contract number, customer, supplier and company names): control and direction
// characters (a tab, U+202E, U+200B …) never enter them, typed or pasted, so the field shows
// what will be stored and printed. Blanks at the ends stay while typing (a blank between two
// words is typed as a trailing one) and go when the text is read with clean_record_text.
//
//   keep_hidden_out(number_input, MAX_DOCUMENT_NUMBER_CHARS);
//   const QString number = clean_record_text(number_input->text());
class QLineEdit;

// `max_chars` (> 0) limits the text between its end blanks, in characters (code points, so a
// character beyond the BMP counts once): what goes beyond it is cut off its end, as a maximum
// length would cut it, but counted after the hidden characters are gone.
void keep_hidden_out(QLineEdit* edit, int max_chars = 0);
