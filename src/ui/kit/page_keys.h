#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The twelve pages of the main window: their keys, titles, icons, manual chapters and the
// two-level navigation. Pages are addressed by key only, never by tab index, and keys are
// never stored anywhere. The page order is defined once, by NAV_LAYOUT and NAV_GROUPS;
// PAGE_ORDER is derived from them.

struct PageKey {
    static inline const QString DASHBOARD = QStringLiteral("dashboard");
    static inline const QString BILL = QStringLiteral("bill");
    static inline const QString RECEIVABLE = QStringLiteral("receivable");
    static inline const QString CONTRACT = QStringLiteral("contract");
    static inline const QString CUSTOMER = QStringLiteral("customer");
    static inline const QString PRODUCT = QStringLiteral("product");
    static inline const QString SUPPLIER = QStringLiteral("supplier");
    static inline const QString PURCHASE = QStringLiteral("purchase");
    static inline const QString SUMMARY = QStringLiteral("summary");
    static inline const QString WORD_PDF = QStringLiteral("word_pdf");
    static inline const QString PDF_IMAGE = QStringLiteral("pdf_image");
    static inline const QString SETTINGS = QStringLiteral("settings");
};

// A top-level tab holding an inner tab widget of pages.
struct NavGroup {
    QString title;
    QStringList pages;
};

// Group id -> (title, pages in order). Group ids are never page keys.
extern const QHash<QString, NavGroup> NAV_GROUPS;
// The eight top-level tabs in order: page keys and group ids.
extern const QStringList NAV_LAYOUT;
extern const QHash<QString, QString> GROUP_ICONS;
extern const QHash<QString, QString> PAGE_ICONS;
// All twelve page keys in navigation order.
extern const QStringList PAGE_ORDER;
extern const QHash<QString, QString> PAGE_TITLES;
// Page key -> keyword contained in the manual chapter heading of that page.
extern const QHash<QString, QString> HELP_CHAPTERS;

// True when a NAV_LAYOUT entry is a group rather than a page.
inline bool is_nav_group(const QString& entry) { return NAV_GROUPS.contains(entry); }
