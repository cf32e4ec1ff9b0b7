#include "xades/XmlInit.h"

// The crypto engine has no application layer or transforms to register yet; they arrive with the engine itself.
void StartCryptoEngine() {}
