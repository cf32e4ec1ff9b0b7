/*
 * Reads each list through a getter, builds the extended list in a local copy and writes it back
 * whole through the setter.
 */
#include "ades-core/RevocationValuesAppend.h"

namespace {

using Tessarin::CBlob;
using Tessarin::CBlobList;

template <class Get, class Put>
void AppendValues(const CBlobList* added, Get get, Put put) {
  // A null list counts as empty, and duplicates stay: {A, B} plus {B} gives {A, B, B}.
  CBlobList all = get() ? *get() : CBlobList();
  if (added)
    for (const CBlob& value : *added) all.push_back(value);
  if (!all.empty()) put(&all);
}

}  // namespace

void AppendRevocationValues(Tessarin::PKI::CAdES::CRevocationValues& out, const CBlobList* crls,
                            const CBlobList* ocsps) {
  AppendValues(crls, [&] { return out.get_crlVals(); }, [&](const CBlobList* v) { out.put_crlVals(v); });
  AppendValues(ocsps, [&] { return out.get_ocspVals(); }, [&](const CBlobList* v) { out.put_ocspVals(v); });
}
