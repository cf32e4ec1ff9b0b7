// The HRESULT that a call of the OCSP check ended with, whichever exception type carried it: the base library's
// CHResultException, the class library's CAtlException and COleException (released here); `otherwise` for any
// other exception.
#ifndef TESSARIN_CADES_OCSP_CHECK_EXCEPTIONS_H
#define TESSARIN_CADES_OCSP_CHECK_EXCEPTIONS_H

#include <windows.h>

#include "platform/atl/exceptions.h"
#include "tessarin/base/Error.h"

template <class Call>
HRESULT HResultOfCall(Call&& call, HRESULT otherwise) {
  try {
    return call();
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  } catch (const CAtlException& e) {
    return e.m_hr;
  } catch (COleException* e) {
    const HRESULT hr = e->m_sc;
    e->Delete();
    return hr;
  } catch (...) {
    return otherwise;
  }
}

#endif
