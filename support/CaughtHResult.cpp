/*
 * Rethrows the exception being handled so that typed handlers can turn it into an HRESULT.
 */
#include "support/CaughtHResult.h"

#include <new>

#include "platform/atl/exceptions.h"
#include "tessarin/base/Error.h"

HRESULT CaughtHResult(HRESULT otherwise) noexcept {
  try {
    throw;
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  } catch (const CAtlException& e) {
    return e.m_hr;
  } catch (COleException* e) {
    // The code is read first because Delete may free the exception object.
    const HRESULT hr = e->m_sc;
    e->Delete();
    return hr;
  } catch (CMemoryException* e) {
    e->Delete();
    return E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return otherwise;
  }
}
