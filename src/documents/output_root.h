#pragma once
// The output folder, where generated documents go (contracts and quotations in a folder per
// customer, sales bills in "单据", purchase orders in "采购单"): "output_dir" of section
// "General" in "settings.ini", "output" when missing or blank, a relative value inside the data
// folder. A folder set by hand may be on a drive that is not attached: the program then starts
// all the same, and each document that needs the folder is refused with ensure()'s sentence
// until the folder is back.
//
//   const QString root = output_root::wanted(base_dir, config);
//   output_root::ensure(root);   // before writing into it: UserError in Chinese when it cannot be had
#include <QString>

class ConfigManager;

namespace output_root {

// The folder the settings name, absolute and clean; not created.
QString wanted(const QString& base_dir, const ConfigManager& config);
// Creates `folder` when missing. Empty when it can take documents now; otherwise the user's
// sentence of why not (the failure itself is logged).
QString problem(const QString& folder);
// Raises UserError with problem() when there is one.
void ensure(const QString& folder);

}  // namespace output_root
