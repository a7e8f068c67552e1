/*
 * Reads a product's picture fields null-safely and derives one state from them, on which the
 * download decision rests.
 */
#include "products/product_images.h"

#include "records/product.h"

namespace product_images {

QString main_image(const Product* product) { return product ? product->image : QString(); }
QString image_url(const Product* product) { return product ? product->image_url : QString(); }
QString image_src(const Product* product) { return product ? product->image_src : QString(); }

QString cache_state(const Product* product)
{
    const QString local = main_image(product);
    const QString link = image_url(product);
    const QString source = image_src(product);
    if (local.isEmpty() && link.isEmpty())
        return EMPTY;
    if (local.isEmpty())
        return MISSING;
    if (link.isEmpty())
        return LOCAL_ONLY;
    // An empty source never counts as stale: a picture taken from a sheet has its source cleared,
    // so a link beside it gives FRESH and nothing is downloaded over it.
    if (!source.isEmpty() && source != link)
        return STALE;
    return FRESH;
}

bool needs_download(const Product* product)
{
    const QString state = cache_state(product);
    return state == MISSING || state == STALE;
}

}  // namespace product_images
