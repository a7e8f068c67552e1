#pragma once
// The one way to read a product's three picture fields and how they relate:
//   image      the local picture's file name in the picture store
//   image_url  the picture link an ERP sheet gave (what the ERP export writes back)
//   image_src  the link the local picture was downloaded from
//
//   if (product_images::needs_download(p)) queue(p);
//   if (product_images::cache_state(p) == product_images::LOCAL_ONLY) warn_erp_export();
//
// A null product gives "" and EMPTY. Values are returned as stored: not trimmed, not normalised.
#include <QString>

struct Product;

namespace product_images {

inline const QString FRESH = QStringLiteral("fresh");
inline const QString MISSING = QStringLiteral("missing");
inline const QString LOCAL_ONLY = QStringLiteral("local_only");
inline const QString STALE = QStringLiteral("stale");
inline const QString EMPTY = QStringLiteral("empty");

QString main_image(const Product* product);
QString image_url(const Product* product);
QString image_src(const Product* product);
// Local and link empty: EMPTY; no local: MISSING; no link: LOCAL_ONLY; a source other than the
// link (exact comparison): STALE; otherwise FRESH.
QString cache_state(const Product* product);
// MISSING or STALE: a hand-picked picture (LOCAL_ONLY) is never replaced from a link.
bool needs_download(const Product* product);

inline QString main_image(const Product& p) { return main_image(&p); }
inline QString image_url(const Product& p) { return image_url(&p); }
inline QString image_src(const Product& p) { return image_src(&p); }
inline QString cache_state(const Product& p) { return cache_state(&p); }
inline bool needs_download(const Product& p) { return needs_download(&p); }

}  // namespace product_images
