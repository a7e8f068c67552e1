#include "ui/widgets/fields/record_text_edit.h"

#include <QLineEdit>
#include <QValidator>

#include <algorithm>

#include "text/text_util.h"

namespace {

// Takes every text, without its hidden characters and cut to its length; the cursor stays after
// what it followed.
class RecordTextFilter : public QValidator {
public:
    RecordTextFilter(int max_chars, QObject* parent) : QValidator(parent), max_chars_(max_chars) {}

    State validate(QString& input, int& pos) const override
    {
        const QString kept = without_hidden(input);
        if (kept.size() != input.size()) {
            const QString before = input.left(pos);
            pos -= int(before.size() - without_hidden(before).size());
            input = kept;
        }
        if (max_chars_ > 0) {
            const QString core = strip_ws(input);
            if (cp_length(core) > max_chars_) {
                // The blanks before the text stay (they go when it is read); its end is cut.
                input = input.left(input.indexOf(core)) + cp_mid(core, 0, max_chars_);
                pos = std::min(pos, int(input.size()));
            }
        }
        return Acceptable;
    }

private:
    int max_chars_;
};

}  // namespace

void keep_hidden_out(QLineEdit* edit, int max_chars) { edit->setValidator(new RecordTextFilter(max_chars, edit)); }
