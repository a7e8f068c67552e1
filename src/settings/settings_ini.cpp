/*
 * Reads the settings text into sections of ordered key and value pairs, answers and changes them
 * in memory, and writes them back as text. parse() gathers each value as a list of lines and joins
 * them at the end; values are stored with their percent references unexpanded. get() takes the
 * stored text from get_raw() and expands it on each call, so a changed key shows at once in the
 * values that refer to it. DEFAULT lives apart from the other sections, and find() hides that
 * difference from the methods that read or change keys. Bad text or a bad value ends in a
 * SettingsIniError through fail().
 */
#include "settings/settings_ini.h"

#include <QHash>
#include <QStringDecoder>

#include "text/text_util.h"

namespace {
const QString DEFAULT_SECTION = QStringLiteral("DEFAULT");
// Also what stops a circle: a value that refers to itself recurses until this depth is passed and
// then raises an error. get() starts at depth 1.
constexpr int MAX_REFERENCE_DEPTH = 10;

// Stored keys have all passed through here, so lookups lower the wanted key once and then compare
// exactly.
QString lower_key(const QString& key) { return key.toLower(); }

// Leading white space measured in UTF-16 units (only used to compare indents).
qsizetype indent_of(const QString& line)
{
    qsizetype i = 0;
    while (i < line.size() && is_white_space(line.at(i).unicode()))
        ++i;
    return i;
}

QString rstrip_ws(const QString& s)
{
    qsizetype e = s.size();
    while (e > 0 && is_white_space(s.at(e - 1).unicode()))
        --e;
    return s.left(e);
}

[[noreturn]] void fail(const QString& what) { throw SettingsIniError(what.toStdString()); }

QStringList split_lines(const QString& text)
{
    QString t = text;
    // Pairs go first, otherwise "\r\n" would become two line ends. "a\r\nb\rc\n" gives a, b and c;
    // the empty piece after the final line end is dropped below.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = t.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// "%(name)s" at the start of `rest`: the name, and the length of the reference; 0 when none.
qsizetype reference_at(const QString& rest, QString* name)
{
    if (!rest.startsWith(QLatin1String("%(")))
        return 0;
    // For "%(ab)s/x" the bracket is at 4, the name is the 2 characters from position 2, and the
    // length is 6. "%()s" has its bracket at 2 and is refused as a reference without a name.
    const qsizetype close = rest.indexOf(QLatin1Char(')'), 2);
    if (close <= 2 || close + 1 >= rest.size() || rest.at(close + 1) != QLatin1Char('s'))
        return 0;
    *name = rest.mid(2, close - 2);
    return close + 2;
}

void expand(const QString& option, const QString& value, const QHash<QString, QString>& map, int depth,
            QString& out)
{
    if (depth > MAX_REFERENCE_DEPTH)
        fail(QStringLiteral("references nested too deeply in %1").arg(option));
    QString rest = value;
    while (!rest.isEmpty()) {
        const qsizetype p = rest.indexOf(QLatin1Char('%'));
        if (p < 0) {
            out += rest;
            return;
        }
        out += rest.left(p);
        rest = rest.mid(p);
        // Finished text goes to out and is not scanned again, so "%%(a)s" yields the literal
        // "%(a)s".
        if (rest.startsWith(QLatin1String("%%"))) {
            out += QLatin1Char('%');
            rest = rest.mid(2);
            continue;
        }
        QString name;
        const qsizetype len = reference_at(rest, &name);
        if (len == 0)
            fail(QStringLiteral("bad percent sign in %1: %2").arg(option, value));
        rest = rest.mid(len);
        const QString var = lower_key(name);
        const auto it = map.constFind(var);
        if (it == map.constEnd())
            fail(QStringLiteral("%1 refers to missing key %2").arg(option, var));
        // The referred value is raw too, so it needs its own pass if it holds a percent sign. The
        // pass gets var as its option, so that an error names the key at fault.
        if (it->contains(QLatin1Char('%')))
            expand(var, *it, map, depth + 1, out);
        else
            out += *it;
    }
}

// A value that can be stored: percent signs only in "%%" or "%(name)s".
bool storable(const QString& value)
{
    QString t = value;
    t.remove(QLatin1String("%%"));
    // The search resumes at p because removing a reference moves the following text there. Whether
    // the key referred to exists is not checked here; that shows in get().
    for (qsizetype p = t.indexOf(QLatin1Char('%')); p >= 0; p = t.indexOf(QLatin1Char('%'), p)) {
        QString name;
        const qsizetype len = reference_at(t.mid(p), &name);
        if (len == 0)
            return false;
        t.remove(p, len);
    }
    return true;
}
}  // namespace

SettingsIni SettingsIni::parse_utf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error instead of something to
    // be continued by a later call.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decode(bytes);
    if (decode.hasError())
        fail(QStringLiteral("not UTF-8 text"));
    return parse(text);
}

SettingsIni SettingsIni::parse(const QString& text)
{
    // Values are gathered as lists of lines and joined once the whole text is read.
    struct RawEntry {
        QString key;
        QStringList lines;
    };
    struct RawSection {
        QString name;
        QList<RawEntry> entries;
    };
    RawSection defaults{DEFAULT_SECTION, {}};
    QList<RawSection> sections;
    // Negative, so neither can be mistaken for an index into sections.
    constexpr qsizetype NONE = -1, DEFAULTS = -2;
    qsizetype cur = NONE;              // index into sections, or DEFAULTS
    bool in_entry = false;             // false right after a header: no continuation yet
    qsizetype indent_level = 0;
    QStringList seen_sections;
    // Call it only once cur is no longer NONE, and do not keep the reference: appending to
    // sections can move its elements.
    auto section = [&]() -> RawSection& { return cur == DEFAULTS ? defaults : sections[cur]; };

    int lineno = 0;
    for (const QString& line : split_lines(text)) {
        ++lineno;
        const QString stripped = strip_ws(line);
        const bool comment = stripped.startsWith(QLatin1Char('#')) || stripped.startsWith(QLatin1Char(';'));
        if (comment || stripped.isEmpty()) {
            // an empty line inside a value is kept; a comment line is skipped
            if (!comment && cur != NONE && in_entry)
                section().entries.last().lines.append(QString());
            continue;
        }
        const qsizetype cur_indent = indent_of(line);
        // Tested before headers and entries, so a deeper line is value text even if it reads "[x]"
        // or "b = 2". After a header in_entry is false, so the first key may stand at any indent,
        // which then becomes the level to exceed.
        if (cur != NONE && in_entry && cur_indent > indent_level) {
            section().entries.last().lines.append(stripped);
            continue;
        }
        indent_level = cur_indent;
        // The last bracket counts: "[a]b]" names the section "a]b", and in "[a] x" the rest is
        // ignored. "[]" is no header, as its bracket is at 1, and fails below for want of a
        // delimiter.
        const qsizetype close = stripped.lastIndexOf(QLatin1Char(']'));
        if (stripped.startsWith(QLatin1Char('[')) && close >= 2) {
            const QString name = stripped.mid(1, close - 1);
            if (seen_sections.contains(name))
                fail(QStringLiteral("section %1 repeated (line %2)").arg(name).arg(lineno));
            seen_sections.append(name);
            if (name == DEFAULT_SECTION) {
                cur = DEFAULTS;
            } else {
                sections.append(RawSection{name, {}});
                cur = sections.size() - 1;
            }
            in_entry = false;
            continue;
        }
        if (cur == NONE)
            fail(QStringLiteral("entry before any section (line %1)").arg(lineno));
        qsizetype delim = -1;
        // The first of either sign splits the line: "url: a=b" gives the key "url" and the value
        // "a=b".
        for (qsizetype i = 0; i < stripped.size() && delim < 0; ++i)
            if (stripped.at(i) == QLatin1Char('=') || stripped.at(i) == QLatin1Char(':'))
                delim = i;
        if (delim < 0)
            fail(QStringLiteral("line %1 is neither a section nor an entry").arg(lineno));
        const QString key = lower_key(rstrip_ws(stripped.left(delim)));
        if (key.isEmpty())
            fail(QStringLiteral("entry without a key (line %1)").arg(lineno));
        // Looks in the current section alone, so a section may repeat a key of DEFAULT to override
        // it.
        for (const RawEntry& e : std::as_const(section().entries))
            if (e.key == key)
                fail(QStringLiteral("key %1 repeated in section %2 (line %3)").arg(key, section().name).arg(lineno));
        section().entries.append(RawEntry{key, {strip_ws(stripped.mid(delim + 1))}});
        in_entry = true;
    }

    SettingsIni ini;
    auto build = [](const RawSection& raw) {
        Section s{raw.name, {}};
        for (const RawEntry& e : raw.entries)
            s.entries.append(Entry{e.key, rstrip_ws(e.lines.join(QLatin1Char('\n')))});
        return s;
    };
    ini.defaults_ = build(defaults);
    for (const RawSection& raw : std::as_const(sections))
        ini.sections_.append(build(raw));
    return ini;
}

const SettingsIni::Section* SettingsIni::find(const QString& section) const
{
    // DEFAULT is found even when the text had no such header, so set() can fill it without
    // add_section().
    if (section == DEFAULT_SECTION)
        return &defaults_;
    for (const Section& s : sections_)
        if (s.name == section)
            return &s;
    return nullptr;
}

// Non-const access detaches the lists, so a copy being changed never writes into the data it
// still shares with the copy other threads are reading.
SettingsIni::Section* SettingsIni::find(const QString& section)
{
    if (section == DEFAULT_SECTION)
        return &defaults_;
    for (Section& s : sections_)
        if (s.name == section)
            return &s;
    return nullptr;
}

bool SettingsIni::has_section(const QString& section) const
{
    return section != DEFAULT_SECTION && find(section) != nullptr;
}

QStringList SettingsIni::sections() const
{
    QStringList out;
    for (const Section& s : sections_)
        out.append(s.name);
    return out;
}

void SettingsIni::add_section(const QString& section)
{
    if (section == DEFAULT_SECTION || find(section))
        fail(QStringLiteral("section %1 exists").arg(section));
    sections_.append(Section{section, {}});
}

std::optional<QString> SettingsIni::get_raw(const QString& section, const QString& key) const
{
    const Section* s = find(section);
    // A missing section gives nothing even when DEFAULT holds the key; inheritance needs an
    // existing section.
    if (!s)
        return std::nullopt;
    const QString k = lower_key(key);
    for (const Entry& e : s->entries)
        if (e.key == k)
            return e.value;
    for (const Entry& e : defaults_.entries)
        if (e.key == k)
            return e.value;
    return std::nullopt;
}

std::optional<QString> SettingsIni::get(const QString& section, const QString& key) const
{
    const std::optional<QString> raw = get_raw(section, key);
    if (!raw)
        return std::nullopt;
    // Section keys are inserted last and replace those of DEFAULT, also for references inside
    // inherited values. With dir = /a and file = %(dir)s/x in DEFAULT and dir = /b in a section,
    // file reads "/b/x" from that section and "/a/x" from DEFAULT.
    QHash<QString, QString> map;
    for (const Entry& e : defaults_.entries)
        map.insert(e.key, e.value);
    if (const Section* s = find(section))
        for (const Entry& e : s->entries)
            map.insert(e.key, e.value);
    QString out;
    expand(lower_key(key), *raw, map, 1, out);
    return out;
}

QStringList SettingsIni::keys(const QString& section) const
{
    QStringList out;
    if (const Section* s = find(section))
        for (const Entry& e : s->entries)
            out.append(e.key);
    return out;
}

void SettingsIni::set(const QString& section, const QString& key, const QString& value)
{
    // Both checks come before any change, so a refused value leaves the settings as they were.
    if (!storable(value))
        fail(QStringLiteral("bad percent sign in value %1").arg(value));
    Section* s = find(section);
    if (!s)
        fail(QStringLiteral("no section %1").arg(section));
    const QString k = lower_key(key);
    for (Entry& e : s->entries) {
        if (e.key == k) {
            e.value = value;
            return;
        }
    }
    s->entries.append(Entry{k, value});
}

bool SettingsIni::remove(const QString& section, const QString& key)
{
    Section* s = find(section);
    if (!s)
        return false;
    // Only the section's own entry goes; a key of the same name in DEFAULT shows through get()
    // afterwards.
    const QString k = lower_key(key);
    for (qsizetype i = 0; i < s->entries.size(); ++i) {
        if (s->entries[i].key == k) {
            s->entries.removeAt(i);
            return true;
        }
    }
    return false;
}

QString SettingsIni::to_text() const
{
    QString out;
    auto write_section = [&out](const Section& s) {
        out += QLatin1Char('[') + s.name + QStringLiteral("]\n");
        for (const Entry& e : s.entries) {
            QString v = e.value;
            // The tab makes each further line deeper than its key, which starts at the margin, so
            // parse() takes it as a continuation and strips the tab again.
            v.replace(QLatin1Char('\n'), QLatin1String("\n\t"));
            out += e.key + QStringLiteral(" = ") + v + QLatin1Char('\n');
        }
        out += QLatin1Char('\n');
    };
    // An empty DEFAULT is left out, while other sections are written even without keys and so
    // survive a reload.
    if (!defaults_.entries.isEmpty())
        write_section(defaults_);
    for (const Section& s : sections_)
        write_section(s);
    return out;
}
