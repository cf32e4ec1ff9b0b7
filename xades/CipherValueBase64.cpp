#include "xades/CipherValueBase64.h"

#include <xmlsec/base64.h>
#include <xmlsec/errors.h>
#include <xmlsec/strings.h>

#include <array>
#include <memory>

namespace {

constexpr signed char kForeign = -1;  // ends the fast part: '=', characters outside the alphabet
constexpr signed char kBlank = -2;    // skipped, as xmlsec's decoder skips it

constexpr std::array<signed char, 256> MakeTable() {
  std::array<signed char, 256> table{};
  for (signed char& v : table) v = kForeign;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  for (char c : {' ', '\t', '\r', '\n'}) table[static_cast<unsigned char>(c)] = kBlank;
  return table;
}

constexpr std::array<signed char, 256> kTable = MakeTable();

// Decodes the whole groups of four alphabet characters (blanks between them skipped) from the start of the text
// into out, up to the first character that is neither; returns how many characters that took, out's end moved on.
xmlSecSize DecodeWholeGroups(const xmlSecByte* text, xmlSecSize size, xmlSecByte*& out) {
  xmlSecSize done = 0;  // the characters up to the end of the last whole group
  unsigned group = 0;
  int count = 0;
  for (xmlSecSize i = 0; i < size; ++i) {
    const signed char v = kTable[text[i]];
    if (v == kBlank) continue;
    if (v == kForeign) break;
    group = (group << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      *out++ = static_cast<xmlSecByte>(group >> 16);
      *out++ = static_cast<xmlSecByte>(group >> 8);
      *out++ = static_cast<xmlSecByte>(group);
      group = 0;
      count = 0;
      done = i + 1;
    }
  }
  return done;
}

struct Base64CtxDeleter {
  void operator()(xmlSecBase64CtxPtr ctx) const { xmlSecBase64CtxDestroy(ctx); }
};

// The rest of the text through xmlsec's own decoder, which starts, as after a whole group, with no pending bits.
bool DecodeRest(const xmlSecByte* text, xmlSecSize size, xmlSecByte* out, xmlSecSize room, xmlSecSize& written) {
  std::unique_ptr<xmlSecBase64Ctx, Base64CtxDeleter> ctx(xmlSecBase64CtxCreate(0, 0));
  xmlSecSize updated = 0;
  xmlSecSize finished = 0;
  if (!ctx || xmlSecBase64CtxUpdate_ex(ctx.get(), text, size, out, room, &updated) < 0 ||
      xmlSecBase64CtxFinal_ex(ctx.get(), out + updated, room - updated, &finished) < 0)
    return false;
  written = updated + finished;
  return true;
}

// Appends the bytes of the Base64 text to out; false (after xmlsec's report) where xmlsec's decoder refuses it.
bool DecodeCipherValueBase64(const xmlSecByte* text, xmlSecSize size, xmlSecBufferPtr out) {
  const xmlSecSize start = xmlSecBufferGetSize(out);
  const xmlSecSize room = size / 4 * 3 + 3;
  if (xmlSecBufferSetMaxSize(out, start + room) < 0) return false;
  xmlSecByte* const begin = xmlSecBufferGetData(out) + start;
  xmlSecByte* end = begin;
  const xmlSecSize done = DecodeWholeGroups(text, size, end);
  xmlSecSize rest = 0;
  if (done < size &&
      !DecodeRest(text + done, size - done, end, room - static_cast<xmlSecSize>(end - begin), rest))
    return false;
  return xmlSecBufferSetSize(out, start + static_cast<xmlSecSize>(end - begin) + rest) == 0;
}

// Decodes the gathered text once the last of it has come (the pop mode runs it through xmlsec's default pop).
int Execute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr) {
  if (transform->status == xmlSecTransformStatusFinished) return xmlSecBufferGetSize(&transform->inBuf) == 0 ? 0 : -1;
  transform->status = xmlSecTransformStatusWorking;
  if (!last) return 0;
  xmlSecBufferPtr in = &transform->inBuf;
  if (!DecodeCipherValueBase64(xmlSecBufferGetData(in), xmlSecBufferGetSize(in), &transform->outBuf)) return -1;
  xmlSecBufferSetSize(in, 0);
  transform->status = xmlSecTransformStatusFinished;
  return 0;
}

// Gathers the text until the last push, then decodes it and hands all the bytes on at once. The text of a single
// last push is decoded where it is, without a copy.
int PushBin(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize, int final,
            xmlSecTransformCtxPtr transformCtx) {
  xmlSecBufferPtr in = &transform->inBuf;
  xmlSecBufferPtr out = &transform->outBuf;
  if (transform->status == xmlSecTransformStatusFinished) return dataSize == 0 && final ? 0 : -1;
  transform->status = xmlSecTransformStatusWorking;
  if (dataSize > 0 && (!final || xmlSecBufferGetSize(in) > 0) && xmlSecBufferAppend(in, data, dataSize) < 0)
    return -1;
  if (!final) return 0;
  if (xmlSecBufferGetSize(in) > 0) {
    if (Execute(transform, 1, transformCtx) < 0) return -1;
  } else {
    if (!DecodeCipherValueBase64(data, dataSize, out)) return -1;
    transform->status = xmlSecTransformStatusFinished;
  }
  return xmlSecTransformPushBin(transform->next, xmlSecBufferGetData(out), xmlSecBufferGetSize(out), 1, transformCtx);
}

// Encoding: the cipher text as xmlsec's own transform writes it, in lines of its default width (a line break before
// every character that would pass the width, none at the end; the padding counts as characters).
struct EncodeState {
  xmlSecSize columns;
  xmlSecSize linePos;
};

EncodeState* StateOf(xmlSecTransformPtr transform) {
  return reinterpret_cast<EncodeState*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes the whole groups of three bytes of the input (all of it when last, with padding) onto out and removes
// them from the input.
bool EncodeInto(EncodeState& state, xmlSecBufferPtr in, xmlSecBufferPtr out, bool last) {
  const xmlSecByte* data = xmlSecBufferGetData(in);
  const xmlSecSize size = xmlSecBufferGetSize(in);
  const xmlSecSize whole = size - size % 3;
  const xmlSecSize groups = (last ? size + 2 : whole) / 3;
  const xmlSecSize chars = groups * 4;
  const xmlSecSize breaks = state.columns ? (state.linePos + chars) / state.columns : 0;
  const xmlSecSize start = xmlSecBufferGetSize(out);
  if (xmlSecBufferSetMaxSize(out, start + chars + breaks + 1) < 0) return false;
  char* o = reinterpret_cast<char*>(xmlSecBufferGetData(out) + start);
  char* const begin = o;
  auto put = [&](char c) {
    if (state.columns && state.linePos == state.columns) {
      *o++ = '\n';
      state.linePos = 0;
    }
    *o++ = c;
    ++state.linePos;
  };
  xmlSecSize i = 0;
  for (; i < whole; i += 3) {
    const unsigned v = static_cast<unsigned>(data[i]) << 16 | static_cast<unsigned>(data[i + 1]) << 8 | data[i + 2];
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  if (last && i < size) {
    const bool two = size - i == 2;
    const unsigned v = static_cast<unsigned>(data[i]) << 16 | (two ? static_cast<unsigned>(data[i + 1]) << 8 : 0u);
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(two ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
    i = size;
  }
  return xmlSecBufferSetSize(out, start + static_cast<xmlSecSize>(o - begin)) == 0 &&
         xmlSecBufferRemoveHead(in, i) == 0;
}

int EncodeExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr) {
  if (transform->status == xmlSecTransformStatusFinished) return xmlSecBufferGetSize(&transform->inBuf) == 0 ? 0 : -1;
  transform->status = xmlSecTransformStatusWorking;
  if (!EncodeInto(*StateOf(transform), &transform->inBuf, &transform->outBuf, last != 0)) return -1;
  if (last) transform->status = xmlSecTransformStatusFinished;
  return 0;
}

// Each push is encoded whole and handed on at once (xmlsec's default push would go a kilobyte at a time).
int EncodePushBin(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize, int final,
                  xmlSecTransformCtxPtr transformCtx) {
  if (dataSize > 0 && xmlSecBufferAppend(&transform->inBuf, data, dataSize) < 0) return -1;
  if (EncodeExecute(transform, final, transformCtx) < 0) return -1;
  xmlSecBufferPtr out = &transform->outBuf;
  const xmlSecSize outSize = xmlSecBufferGetSize(out);
  if (outSize == 0 && !final) return 0;
  if (xmlSecTransformPushBin(transform->next, xmlSecBufferGetData(out), outSize, final, transformCtx) < 0) return -1;
  return xmlSecBufferRemoveHead(out, outSize) == 0 ? 0 : -1;
}

xmlSecTransformKlass g_encodeKlass = {
    .klassSize = sizeof(xmlSecTransformKlass),
    .objSize = sizeof(xmlSecTransform) + sizeof(EncodeState),
    .name = xmlSecNameBase64,
    .href = xmlSecHrefBase64,
    .usage = xmlSecTransformUsageDSigTransform,
    .initialize = nullptr,
    .finalize = nullptr,
    .readNode = nullptr,
    .writeNode = nullptr,
    .setKeyReq = nullptr,
    .setKey = nullptr,
    .verify = nullptr,
    .getDataType = xmlSecTransformDefaultGetDataType,
    .pushBin = EncodePushBin,
    .popBin = xmlSecTransformDefaultPopBin,
    .pushXml = nullptr,
    .popXml = nullptr,
    .execute = EncodeExecute,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

xmlSecTransformKlass g_decodeKlass = {
    .klassSize = sizeof(xmlSecTransformKlass),
    .objSize = sizeof(xmlSecTransform),
    .name = xmlSecNameBase64,
    .href = xmlSecHrefBase64,
    .usage = xmlSecTransformUsageDSigTransform,
    .initialize = nullptr,
    .finalize = nullptr,
    .readNode = nullptr,
    .writeNode = nullptr,
    .setKeyReq = nullptr,
    .setKey = nullptr,
    .verify = nullptr,
    .getDataType = xmlSecTransformDefaultGetDataType,
    .pushBin = PushBin,
    .popBin = xmlSecTransformDefaultPopBin,
    .pushXml = nullptr,
    .popXml = nullptr,
    .execute = Execute,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

// Replaces the transform with a new one of the klass, in the same place of the chain.
bool Replace(xmlSecTransformCtxPtr transformCtx, xmlSecTransformPtr transform, xmlSecTransformKlass* klass,
             xmlSecSize columns) {
  xmlSecTransformPtr replacement = xmlSecTransformCreate(klass);
  if (replacement == nullptr) return false;
  replacement->operation = transform->operation;
  if (klass == &g_encodeKlass) *StateOf(replacement) = {columns, 0};
  xmlSecTransformPtr prev = transform->prev;
  xmlSecTransformPtr next = transform->next;
  xmlSecTransformRemove(transform);
  xmlSecTransformDestroy(transform);
  replacement->prev = prev;
  replacement->next = next;
  if (prev) prev->next = replacement;
  else transformCtx->first = replacement;
  if (next) next->prev = replacement;
  else transformCtx->last = replacement;
  return true;
}

}  // namespace

int UseFastCipherValueCoding(xmlSecTransformCtxPtr transformCtx) {
  for (xmlSecTransformPtr t = transformCtx->first; t != nullptr; t = t->next) {
    if (t->id != xmlSecTransformBase64Id) continue;
    const bool decode = t->operation == xmlSecTransformOperationDecode;
    if (!decode && t->operation != xmlSecTransformOperationEncode) continue;
    const int columns = xmlSecBase64GetDefaultLineSize();
    if (!Replace(transformCtx, t, decode ? &g_decodeKlass : &g_encodeKlass,
                 columns > 0 ? static_cast<xmlSecSize>(columns) : 0))
      return -1;
    return 0;
  }
  return 0;
}
