// Element shapes of the CMS message code over crypt32's DER reader.
#include "platform/crypt32/msg/der.h"

namespace tessarin::platform::der {

bool ReadOne(View in, Tlv& out) {
  crypt32::der::Reader r(in);
  return r.Next(out) && r.AtEnd();
}

bool ReadAll(View content, std::vector<Tlv>& out) {
  out.clear();
  crypt32::der::Reader r(content);
  while (!r.AtEnd()) {
    Tlv t;
    if (!r.Next(t)) return false;
    out.push_back(t);
  }
  return true;
}

}  // namespace tessarin::platform::der
