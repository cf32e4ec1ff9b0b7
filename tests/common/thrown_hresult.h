// Test support: the HRESULT that a piece of the library throws, whichever of its exception kinds carries it
// (CAtlException, the ASN.1 and client libraries' CHResultException, COleException by pointer); S_OK when nothing
// is thrown.
#ifndef TESSARIN_TESTS_COMMON_THROWN_HRESULT_H
#define TESSARIN_TESTS_COMMON_THROWN_HRESULT_H

#include <functional>

#include "platform/atl/exceptions.h"
#include "tessarin/base/Error.h"

namespace tessarin::test {

inline HRESULT ThrownHResult(const std::function<void()>& f) {
  try {
    f();
    return S_OK;
  } catch (const CAtlException& e) {
    return e.m_hr;
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  } catch (COleException* e) {
    const HRESULT hr = e->m_sc;
    e->Delete();
    return hr;
  }
}

}  // namespace tessarin::test

#endif
