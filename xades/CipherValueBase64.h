// The Base64 coding of the content's CipherValue. xmlsec puts its own Base64 transform into the content's chain; it
// codes a character at a time through a state machine and a kilobyte per push, about a tenth of the encryption
// and a fifth of the decryption of a large document. The replacements code through tables and hand each push on
// whole. The encoder writes exactly what xmlsec's does (its default line width, the same line breaks and padding).
// The decoder decodes whole groups of four alphabet characters and leaves whatever else the text holds (padding,
// characters outside the alphabet, an unfinished group) to xmlsec's own decoder, so that exactly the same texts
// are accepted and give the same bytes.
#ifndef TESSARIN_XADES_CIPHER_VALUE_BASE64_H
#define TESSARIN_XADES_CIPHER_VALUE_BASE64_H

#include <xmlsec/transforms.h>

// A transforms-chain callback (preExecCallback): xmlsec's Base64 transform in the chain, encoding or decoding, is
// replaced in its place. A chain without one is left as it is.
int UseFastCipherValueCoding(xmlSecTransformCtxPtr transformCtx);

#endif
