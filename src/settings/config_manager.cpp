/*
 * Keeps settings.ini behind a stamp-checked cache of its parsed form and passes company, snapshot
 * and contact-parsing requests to callbacks installed at start-up. A read goes through get_setting
 * to load_settings, which answers from the cache or the disk; the typed getters then turn stored
 * text into numbers and flags, with defaults for what is missing or unusable. A change copies the
 * shared SettingsIni, edits the copy, replaces the file and drops the cache. The callbacks sit in
 * one mutex-guarded global used by every instance, whereas paths and cache belong to each
 * instance. Template changes must read the settings after auto_backup, not before.
 */
#include "settings/config_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>

#include "base/money.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/record_util.h"
#include "settings/settings_ini.h"
#include "text/text_parser.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lc_config, "src.utils.config_manager")

namespace {
struct Services {
    LoadCompanies load_companies;
    SaveCompanies save_companies;
    CreateSnapshot create_snapshot;
    ParseContactInfo parse_contact_info;
};
QMutex g_services_mutex;
Services g_services;

// Hands out a copy, so callers run a callback after the mutex is released. QMutex is not
// recursive: a callback that came back to services() or a setter would deadlock if the lock were
// still held.
Services services()
{
    QMutexLocker lock(&g_services_mutex);
    return g_services;
}

const QString GENERAL = QStringLiteral("General");
const QString SHIPPING = QStringLiteral("Shipping");
const QString BACKUP = QStringLiteral("backup");
const QString TEMPLATES = QStringLiteral("Templates");

// What identifies one version of the file: every write renames a new file into place, so the
// inode changes even when two writes fall into the same clock tick.
struct FileStamp {
    bool exists = false;
    qint64 mtime_ns = 0;
    qint64 size = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp&) const = default;
};

// Any stat failure gives the default stamp with exists false, so two failed lookups compare equal.
// The time is folded into whole nanoseconds: 12 s and 5 ns become 12000000005.
FileStamp stamp_of(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_size),
            quint64(st.st_ino), quint64(st.st_dev)};
}

QString log_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A whole number as written by a person: blanks around it, an optional sign, decimal digits
// (single underscores between digits allowed). Larger values saturate.
std::optional<qint64> parse_whole_number(const QString& text)
{
    const std::u32string s = to_u32(strip_ws(text));
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
        negative = s[i] == U'-';
        ++i;
    }
    if (i >= s.size())
        return std::nullopt;
    qint64 value = 0;
    bool saturated = false;
    bool last_digit = false;
    for (; i < s.size(); ++i) {
        // An underscore passes only with a digit on both sides: "1_000" gives 1000, while "_5",
        // "5_" and "1__0" fall through to the digit test and are rejected.
        if (s[i] == U'_' && last_digit && i + 1 < s.size() && is_decimal_digit(s[i + 1])) {
            last_digit = false;
            continue;
        }
        const int d = digit_value(s[i]);
        if (d < 0)
            return std::nullopt;
        last_digit = true;
        // Tests before multiplying, because signed overflow is undefined. With value
        // 922337203685477580 a next digit 7 still fits and gives exactly the maximum, while 8
        // saturates. The loop goes on after that, so a stray character later in the text still
        // makes it invalid.
        if (value > (std::numeric_limits<qint64>::max() - d) / 10)
            saturated = true;
        else
            value = value * 10 + d;
    }
    if (saturated)
        value = std::numeric_limits<qint64>::max();
    // The magnitude never exceeds the qint64 maximum, so negating it cannot overflow.
    return negative ? -value : value;
}

// Clamps in 64 bits before narrowing, so 5000000000 becomes 999 instead of wrapping to some other
// int.
int clamp_keep(qint64 keep) { return static_cast<int>(std::clamp<qint64>(keep, 1, 999)); }

// Tests for the words that mean off and takes everything else as on, including empty or unknown
// text. " Off " is off, "2" is on.
bool flag_on(const QVariant& stored)
{
    const QString t = strip_ws(stored.toString()).toLower();
    return !(t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no")
             || t == QLatin1String("off"));
}

// The whole number a keep value stands for; raises std::invalid_argument when there is none.
qint64 keep_number(const QVariant& v)
{
    if (is_absent(v))
        throw std::invalid_argument("keep 不能为空");
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            throw std::invalid_argument("keep 不是有限的数");
        // The bounds lie inside the qint64 range, since casting a double outside it is undefined.
        // The fraction is cut towards zero, so 7.9 becomes 7 and -0.5 becomes 0.
        return static_cast<qint64>(std::trunc(std::clamp(d, -9.0e18, 9.0e18)));
    }
    case QMetaType::QString: {
        const std::optional<qint64> n = parse_whole_number(v.toString());
        if (!n)
            throw std::invalid_argument(("keep 不是整数：" + v.toString()).toStdString());
        return *n;
    }
    default:
        if (v.canConvert<qint64>())
            return v.toLongLong();
        throw std::invalid_argument("keep 不是整数");
    }
}

QString list_key_of(const QString& type) { return type + QStringLiteral("_templates"); }
QString default_key_of(const QString& type) { return type + QStringLiteral("_template_default"); }

// The entry texts of a stored list: split at ";" or "," and the blanks after it, trimmed,
// empty ones dropped.
QStringList split_template_entries(const QString& value)
{
    QStringList out;
    QString cur;
    auto flush = [&]() {
        const QString t = strip_ws(cur);
        if (!t.isEmpty())
            out.append(t);
        cur.clear();
    };
    for (QChar c : value) {
        if (c == QLatin1Char(';') || c == QLatin1Char(',')) {
            flush();
            continue;
        }
        cur.append(c);
    }
    // The last entry has no separator after it, so it is added here. "a::x; ,b=y" yields "a::x"
    // and "b=y"; the blank piece between the separators is dropped.
    flush();
    return out;
}

TemplateEntry parse_template_entry(const QString& entry)
{
    // Separators are tried by rank, not by position: "a=b::c" splits at "::" into name "a=b" and
    // path "c".
    for (const char* sep : {"::", "=", "|"}) {
        const QString s = QString::fromLatin1(sep);
        const qsizetype at = entry.indexOf(s);
        if (at < 0)
            continue;
        const QString name = strip_ws(entry.left(at));
        const QString path = strip_ws(entry.mid(at + s.size()));
        // An empty side ends the search instead of trying the next separator, so "::x=y" becomes
        // an unnamed entry whose path is the whole text.
        if (name.isEmpty() || path.isEmpty())
            break;
        return {name, path};
    }
    return {QString(), entry};
}

// Returns "contract" or "quote" whatever the case and outer blanks, and an empty string for any
// other type, which callers treat as a refusal. The result becomes part of the list and default
// key names.
QString normalized_doc_type(const QString& doc_type)
{
    const QString t = strip_ws(doc_type).toLower();
    return (t == QLatin1String("contract") || t == QLatin1String("quote")) ? t : QString();
}
}  // namespace

void set_company_store(LoadCompanies load, SaveCompanies save)
{
    QMutexLocker lock(&g_services_mutex);
    g_services.load_companies = std::move(load);
    g_services.save_companies = std::move(save);
}

void set_snapshot_hook(CreateSnapshot create_snapshot)
{
    QMutexLocker lock(&g_services_mutex);
    g_services.create_snapshot = std::move(create_snapshot);
}

void set_contact_parser(ParseContactInfo parse)
{
    QMutexLocker lock(&g_services_mutex);
    g_services.parse_contact_info = std::move(parse);
}

void install_contact_parser() { set_contact_parser(&TextParser::parse_contact_info); }

QList<TemplateEntry> parse_template_list(const QString& value)
{
    QList<TemplateEntry> out;
    for (const QString& e : split_template_entries(value))
        out.append(parse_template_entry(e));
    return out;
}

// --- ConfigManager ---------------------------------------------------------------------------

struct ConfigManager::Cache {
    // The stamp the file had before it was read, not after; load_settings relies on that order.
    FileStamp stamp;
    std::shared_ptr<const SettingsIni> settings;
};

ConfigManager::ConfigManager() : ConfigManager(ensure_writable_layout()) {}

ConfigManager::ConfigManager(const QString& base)
{
    // The two file paths are built from config_dir_, and the folder must exist before
    // ensure_files_exist can write into it. An exception from either step leaves the constructor,
    // so no half-ready object remains.
    config_dir_ = QDir(base).filePath(QStringLiteral("config"));
    company_file_ = QDir(config_dir_).filePath(QStringLiteral("company.json"));
    settings_file_ = QDir(config_dir_).filePath(QStringLiteral("settings.ini"));
    make_dirs(config_dir_);
    ensure_files_exist();
}

// Defined here because destroying the unique_ptr needs the complete Cache type, which the header
// only declares.
ConfigManager::~ConfigManager() = default;

void ConfigManager::ensure_files_exist()
{
    const QFileInfo info(settings_file_);
    // exists() follows links and is false for one whose target is missing. The isSymLink test
    // keeps such a link from being replaced by a fresh file.
    if (info.exists() || info.isSymLink())
        return;   // even an empty or unreadable file is left as it is
    SettingsIni fresh;
    fresh.add_section(GENERAL);
    fresh.set(GENERAL, QStringLiteral("contract_template"), QStringLiteral("templates/contract_template.xlsx"));
    fresh.set(GENERAL, QStringLiteral("quote_template"), QStringLiteral("templates/quote_template.xlsx"));
    fresh.set(GENERAL, QStringLiteral("output_dir"), QStringLiteral("output"));
    write_settings(fresh);
}

// The parsed file, shared and never changed once made: writers change a copy. A file that
// exists but cannot be read or parsed raises, so it is never taken for an empty one.
std::shared_ptr<const SettingsIni> ConfigManager::load_settings() const
{
    // Taken before the read on purpose. If the file is replaced in between, newer content is
    // cached under the older stamp, the next call sees a mismatch and parses again. A stamp taken
    // afterwards could mark old content as current.
    const FileStamp stamp = stamp_of(settings_file_);
    {
        QMutexLocker lock(&cache_mutex_);
        if (cache_ && cache_->stamp == stamp)
            return cache_->settings;
    }
    auto parsed = std::make_shared<SettingsIni>();
    // The second check catches a file that appeared after the stat call. When neither finds a
    // file, the empty SettingsIni stays and callers get their defaults.
    if (stamp.exists || QFileInfo::exists(settings_file_)) {
        QFile f(settings_file_);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("无法打开 %1：%2").arg(settings_file_, f.errorString()).toStdString());
        const QByteArray bytes = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw std::runtime_error(QStringLiteral("无法读取 %1：%2").arg(settings_file_, f.errorString()).toStdString());
        *parsed = SettingsIni::parse_utf8(bytes);
    }
    // Reading and parsing run without the lock, so two threads may both parse after a change. Each
    // returns its own result and the later one stays cached.
    QMutexLocker lock(&cache_mutex_);
    cache_ = std::make_unique<Cache>(Cache{stamp, parsed});
    return parsed;
}

void ConfigManager::write_settings(const SettingsIni& settings) const
{
    // Leaves the cache alone; whoever writes after construction has to call clear_cache
    // afterwards.
    atomic_write_text(settings_file_, settings.to_text());
}

void ConfigManager::clear_cache() const
{
    // Drops just this instance's reference. A reader still holding the shared pointer from
    // load_settings keeps a valid, unchanged object.
    QMutexLocker lock(&cache_mutex_);
    cache_.reset();
}

void ConfigManager::auto_backup()
{
    // No exception leaves this method, so a failed snapshot cannot stop the save that follows it.
    try {
        if (!QFileInfo::exists(settings_file_))
            return;
        // Settings that cannot be read come back as defaults, with enabled true, so a snapshot is
        // still attempted in that case.
        if (!get_backup_settings(30).enabled)
            return;
        const CreateSnapshot snapshot = services().create_snapshot;
        if (!snapshot) {
            qCInfo(lc_config, "备份服务尚未就绪，本次修改前不做快照");
            return;
        }
        snapshot();
    } catch (const std::exception& e) {
        qCWarning(lc_config, "配置备份失败（不影响保存）：%s", qUtf8Printable(log_text(e)));
    } catch (...) {
        qCWarning(lc_config, "配置备份失败（不影响保存）：%s", "unknown error");
    }
}

QList<Company> ConfigManager::get_companies() const
{
    return read_companies().value_or(QList<Company>{});
}

std::optional<QList<Company>> ConfigManager::read_companies()
{
    try {
        const LoadCompanies load = services().load_companies;
        // A missing store is thrown into the handler below, so it is logged and reported as
        // nullopt just like a failed read.
        if (!load)
            throw std::runtime_error("公司信息存储尚未就绪");
        return load();
    } catch (const std::exception& e) {
        qCCritical(lc_config, "读取公司信息出错: %s", qUtf8Printable(log_text(e)));
        return std::nullopt;
    }
}

bool ConfigManager::save_companies(QList<Company>& companies)
{
    try {
        // Runs before the store is called, so the snapshot holds the state before this save. Its
        // outcome does not affect the result.
        auto_backup();
        const SaveCompanies save = services().save_companies;
        if (!save)
            throw std::runtime_error("公司信息存储尚未就绪");
        return save(companies);
    } catch (const std::exception& e) {
        qCCritical(lc_config, "保存公司信息出错: %s", qUtf8Printable(log_text(e)));
        return false;
    }
}

std::optional<Company> ConfigManager::get_default_company() const
{
    const QList<Company> companies = get_companies();
    for (const Company& c : companies)
        if (c.is_default)
            return c;
    if (!companies.isEmpty())
        return companies.first();
    return std::nullopt;
}

std::optional<QVariantMap> ConfigManager::parse_company_info(const QString& text) const
{
    const ParseContactInfo parse = services().parse_contact_info;
    if (!parse)
        return std::nullopt;
    std::optional<QVariantMap> info = parse(text);
    if (!info)
        return std::nullopt;
    // insert replaces an existing value, so a pasted text can never mark its company as default or
    // bring a seal image, whatever the parser returned.
    info->insert(QStringLiteral("is_default"), false);
    info->insert(QStringLiteral("seal_image"), QString());
    return info;
}

QVariant ConfigManager::get_setting(const QString& section, const QString& key, const QVariant& default_value) const
{
    try {
        const std::optional<QString> v = load_settings()->get(section, key);
        // A stored value is a QString variant while a default keeps its own type.
        // get_backup_settings uses that difference to tell them apart.
        return v ? QVariant(*v) : default_value;
    } catch (const std::exception&) {
        return default_value;
    }
}

bool ConfigManager::set_setting(const QString& section, const QString& key, const QString& value)
{
    try {
        // Edits a private copy, because the loaded object is shared with the cache and perhaps
        // with other readers. If set or the write throws, the cached settings were never altered.
        SettingsIni next = *load_settings();
        if (!next.has_section(section))
            next.add_section(section);
        next.set(section, key, value);
        write_settings(next);
        clear_cache();
        return true;
    } catch (const std::exception& e) {
        // Cleared after a failure too, so the next read starts from what is really in the file.
        clear_cache();
        qCCritical(lc_config, "保存设置出错: %s", qUtf8Printable(log_text(e)));
        return false;
    }
}

ShippingSettings ConfigManager::get_shipping_settings() const
{
    auto read = [this](const ShippingSetting& s) {
        const QString def = QString::fromLatin1(s.default_text);
        // Falls back twice: get_setting supplies the default text for a missing key, and the next
        // line uses it again when the stored text is not a number. A stored "abc" for first_fee
        // thus reads as 15.0.
        const QVariant parsed = to_num(get_setting(SHIPPING, QString::fromLatin1(s.key), def), QVariant());
        return parsed.isNull() ? to_num(QVariant(def)) : parsed.toDouble();
    };
    ShippingSettings out;
    // Must list the members in the order of SHIPPING_DEFAULTS, since the loop pairs them by index.
    // A new entry in that table needs its pointer here, or the loop runs past this array.
    double* fields[] = {&out.first_weight, &out.first_fee, &out.additional_weight, &out.additional_fee,
                        &out.free_shipping_threshold};
    for (size_t i = 0; i < std::size(SHIPPING_DEFAULTS); ++i)
        *fields[i] = read(SHIPPING_DEFAULTS[i]);
    return out;
}

bool ConfigManager::save_shipping_settings(const QVariantMap& values)
{
    // One snapshot covers the whole group, because set_setting takes none itself.
    auto_backup();
    bool ok = true;
    for (const ShippingSetting& s : SHIPPING_DEFAULTS) {
        const QString key = QString::fromLatin1(s.key);
        const auto it = values.constFind(key);
        if (it == values.constEnd())
            continue;
        if (!set_setting(SHIPPING, key, value_text(*it)))
            ok = false;
    }
    return ok;
}

BackupSettings ConfigManager::get_backup_settings(int keep_default) const
{
    BackupSettings out;
    const QVariant keep = get_setting(BACKUP, QStringLiteral("keep"), keep_default);
    std::optional<qint64> n;
    // Text means the key was stored; the int default is not text and leaves n empty. Unparsable
    // text leaves it empty as well, so both cases use keep_default.
    if (keep.typeId() == QMetaType::QString)
        n = parse_whole_number(keep.toString());
    // The range is enforced on reading, for the default too: a stored "5000" gives 999 and "0"
    // gives 1.
    out.keep = clamp_keep(n.value_or(keep_default));
    out.dir = strip_ws(get_setting(BACKUP, QStringLiteral("dir"), QString()).toString());
    out.enabled = flag_on(get_setting(BACKUP, QStringLiteral("enabled"), QStringLiteral("1")));
    // Stricter than the other flags: nothing but "1" counts as answered, so a stored "true" reads
    // as false here.
    out.prompted = strip_ws(get_setting(BACKUP, QStringLiteral("prompted"), QStringLiteral("0")).toString())
                   == QLatin1String("1");
    out.include_output = flag_on(get_setting(BACKUP, QStringLiteral("include_output"), QStringLiteral("1")));
    out.include_images = flag_on(get_setting(BACKUP, QStringLiteral("include_images"), QStringLiteral("1")));
    return out;
}

bool ConfigManager::save_backup_settings(const QVariantMap& values)
{
    bool ok = true;
    try {
        // Each key present is written on its own, in this order. A keep value that cannot be
        // converted throws and ends the loop: dir and enabled are already stored by then, prompted
        // and the include flags are not. Flags are stored as "1" or "0", which flag_on reads back.
        for (const char* k : {"dir", "enabled", "keep", "prompted", "include_output", "include_images"}) {
            const QString key = QString::fromLatin1(k);
            const auto it = values.constFind(key);
            if (it == values.constEnd())
                continue;
            QString text;
            if (key == QLatin1String("dir"))
                text = strip_ws(value_text(*it));
            else if (key == QLatin1String("keep"))
                text = QString::number(keep_number(*it));
            else
                text = truthy(*it) ? QStringLiteral("1") : QStringLiteral("0");
            if (!set_setting(BACKUP, key, text))
                ok = false;
        }
    } catch (const std::exception& e) {
        qCCritical(lc_config, "保存备份设置出错: %s", qUtf8Printable(log_text(e)));
        return false;
    }
    return ok;
}

double ConfigManager::calculate_freight(const QVariant& total_weight) const
{
    double weight = 0.0;
    // A missing weight keeps 0.0 and leaves at the check below, without being parsed.
    const bool no_weight = !total_weight.isValid() || total_weight.isNull()
                           || (total_weight.typeId() == QMetaType::QString && total_weight.toString().isEmpty());
    if (!no_weight) {
        const QVariant parsed = to_num(total_weight, QVariant());
        if (parsed.isNull())
            return 0.0;
        weight = parsed.toDouble();
    }
    // NaN compares false here and in the first-weight test, so it travels on to the step count,
    // where the finite check catches it.
    if (weight <= 0)
        return 0.0;
    const ShippingSettings rule = get_shipping_settings();
    if (rule.first_fee <= 0)
        return 0.0;
    // Without a usable first weight or step size the fee is flat. This also keeps a zero step out
    // of the division below.
    if (rule.first_weight <= 0 || rule.additional_weight <= 0)
        return round2(rule.first_fee);
    if (weight <= rule.first_weight)
        return round2(rule.first_fee);
    // No tolerance: (1.3 - 1.0) / 0.1 is slightly above 3 and counts 4 steps.
    const double steps = std::ceil((weight - rule.first_weight) / rule.additional_weight);
    if (!std::isfinite(steps))
        throw std::overflow_error("运费计算的续重段数不是有限的数");
    // With the default rule 2.3 kg is about 1.3 steps over the first weight, rounded up to 2, so
    // 15 + 2 * 5 gives 25. The free shipping threshold plays no part here.
    return round2(rule.first_fee + steps * rule.additional_fee);
}

bool ConfigManager::add_template(const QString& doc_type, const QString& name, const QString& path)
{
    const QString type = normalized_doc_type(doc_type);
    if (type.isEmpty() || name.isEmpty() || path.isEmpty())
        return false;
    const QString list_key = list_key_of(type);
    try {
        // The snapshot comes before the settings are read: while it is taken the window's events
        // run, and whatever they store must not be written over with an older copy.
        auto_backup();
        SettingsIni next = *load_settings();
        if (!next.has_section(TEMPLATES))
            next.add_section(TEMPLATES);
        const QString existing = strip_ws(next.get(TEMPLATES, list_key).value_or(QString()));
        const QString entry = name + QStringLiteral("::") + path;
        // Appends without looking for the same name, so a list may hold it twice. "a::x" plus name
        // b and path y becomes "a::x; b::y"; the blank after the separator is trimmed on reading.
        next.set(TEMPLATES, list_key, existing.isEmpty() ? entry : existing + QStringLiteral("; ") + entry);
        write_settings(next);
        clear_cache();
        return true;
    } catch (const std::exception& e) {
        clear_cache();
        qCCritical(lc_config, "添加模板出错: %s", qUtf8Printable(log_text(e)));
        return false;
    }
}

std::optional<RemovedTemplate> ConfigManager::remove_template(const QString& doc_type, const QString& template_id)
{
    const QString type = normalized_doc_type(doc_type);
    const QString id = strip_ws(template_id);
    // "builtin" is refused as an id, so an entry stored under that name stays in the list.
    if (type.isEmpty() || id.isEmpty() || id == QLatin1String("builtin"))
        return std::nullopt;
    const QString list_key = list_key_of(type);
    const QString default_key = default_key_of(type);
    try {
        // The list without the template, worked out from the settings as stored now; nullopt
        // when it holds no such template.
        struct Removal {
            RemovedTemplate result;
            SettingsIni next;
        };
        // Changes nothing by itself: it builds the new settings in a copy, so it can run once as a
        // check and again for the actual write.
        const auto plan = [&]() -> std::optional<Removal> {
            const std::shared_ptr<const SettingsIni> current = load_settings();
            if (!current->has_section(TEMPLATES))
                return std::nullopt;
            QStringList kept;
            QList<TemplateEntry> kept_entries;
            std::optional<TemplateEntry> removed;
            for (const QString& text : split_template_entries(current->get(TEMPLATES, list_key).value_or(QString()))) {
                const TemplateEntry e = parse_template_entry(text);
                // Unnamed entries never match. When several entries share the name all are
                // dropped, and the last one supplies the reported path.
                if (!e.name.isEmpty() && e.name == id) {
                    removed = e;
                    continue;
                }
                // Keeps the original text rather than rebuilding it, so an entry written as "b=y"
                // stays that way.
                kept.append(text);
                kept_entries.append(e);
            }
            if (!removed)
                return std::nullopt;
            Removal out{RemovedTemplate{removed->name, removed->path, false}, *current};
            // Compares with the kept entries only. Removing A from "A::x.xlsx, B=x.xlsx" leaves
            // "B=x.xlsx" and reports the file as still referenced.
            for (const TemplateEntry& e : std::as_const(kept_entries))
                out.result.still_referenced = out.result.still_referenced || strip_ws(e.path) == strip_ws(removed->path);
            out.next.set(TEMPLATES, list_key, kept.join(QStringLiteral("; ")));
            // A default naming the removed template would point at nothing, so it is emptied in
            // the same write as the list.
            if (strip_ws(out.next.get(TEMPLATES, default_key).value_or(QString())) == id)
                out.next.set(TEMPLATES, default_key, QString());
            return out;
        };
        // The first run only decides whether there is anything to remove, so an unknown id costs
        // no snapshot.
        if (!plan())
            return std::nullopt;
        // While the snapshot is taken the window's events run and may store settings: the list
        // is worked out again afterwards, so nothing they stored is written over.
        auto_backup();
        const std::optional<Removal> removal = plan();
        // The entry may have gone while the snapshot ran; then nothing is written.
        if (!removal)
            return std::nullopt;
        const RemovedTemplate result = removal->result;
        write_settings(removal->next);
        clear_cache();
        return result;
    } catch (const std::exception& e) {
        clear_cache();
        qCCritical(lc_config, "删除模板出错: %s", qUtf8Printable(log_text(e)));
        return std::nullopt;
    }
}
