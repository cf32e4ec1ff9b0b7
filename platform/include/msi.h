/* The installer's component lookup. Linux form: the installed path of a component is the REG_SZ value named by the
 * product code under HKEY_LOCAL_MACHINE "SOFTWARE\Tessarin\Installer\Components\<component code>" of the machine
 * tree; it is INSTALLSTATE_LOCAL when that path names an existing file, INSTALLSTATE_ABSENT when it does not, and
 * INSTALLSTATE_UNKNOWN without a value. */
#ifndef TESSARIN_MSI_H
#define TESSARIN_MSI_H

#include "windows.h"

typedef int INSTALLSTATE;
#define INSTALLSTATE_INVALIDARG (-2)
#define INSTALLSTATE_UNKNOWN    (-1)
#define INSTALLSTATE_ABSENT     2
#define INSTALLSTATE_LOCAL      3
#define INSTALLSTATE_MOREDATA   (-3)

TESSARIN_BEGIN_DECLS

/* On return *pcchBuf is the path's length in characters (without the NUL); INSTALLSTATE_MOREDATA when the buffer
 * is too small (the text is then cut). */
WINPLATFORMAPI INSTALLSTATE WINAPI MsiGetComponentPathA(LPCSTR szProduct, LPCSTR szComponent, LPSTR lpPathBuf,
                                                        LPDWORD pcchBuf);

TESSARIN_END_DECLS

#endif
