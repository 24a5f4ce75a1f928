/*
 * Creates, copies, compares and frees media type records in COM task memory, and builds audio
 * types from wave formats. A record and its format block are separate allocations and pUnk carries
 * a reference, so a record from CreateMediaType must end in DeleteMediaType, which empties it
 * through FreeMediaType first. CopyMediaType overwrites its target without freeing the old
 * contents, so a target in use has to be emptied beforehand. The two functions for partial types
 * serve pin negotiation, where GUID_NULL marks a part left open.
 */
#include "dshow/DS_MType.h"

#include <cstring>

namespace qf {

TAM_Media_Type* CreateMediaType(const TAM_Media_Type* source) {
  auto* mt = static_cast<TAM_Media_Type*>(CoTaskMemAlloc(sizeof(TAM_Media_Type)));
  if (!mt) return nullptr;
  memset(mt, 0, sizeof(*mt));
  // The value is nonzero but not equal to TRUE, which is 1, so test this field for nonzero.
  mt->bFixedSizeSamples = static_cast<BOOL>(-1);
  mt->lSampleSize = 1;
  if (source) CopyMediaType(mt, source);
  return mt;
}

void CopyMediaType(TAM_Media_Type* target, const TAM_Media_Type* source) {
  if (!target || !source) return;
  *target = *source;
  if (source->cbFormat != 0) {
    // The assignment above left the target pointing at the source's block; a block of its own
    // prevents a double free.
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (target->pbFormat) {
      memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
      target->cbFormat = 0;
    }
  }
  if (target->pUnk) target->pUnk->AddRef();
}

void FreeMediaType(TAM_Media_Type* mt) {
  if (!mt) return;
  // The size decides whether there is a block to free, so cbFormat and pbFormat must be changed
  // together.
  if (mt->cbFormat != 0) {
    CoTaskMemFree(mt->pbFormat);
    mt->cbFormat = 0;
    mt->pbFormat = nullptr;
  }
  if (mt->pUnk) {
    mt->pUnk->Release();
    mt->pUnk = nullptr;
  }
}

void DeleteMediaType(TAM_Media_Type* mt) {
  if (!mt) return;
  FreeMediaType(mt);
  CoTaskMemFree(mt);
}

BOOL IsPartiallySpecified(const TAM_Media_Type* mt) {
  // An open subtype alone does not count, so such a type is attempted as it stands. The pointer
  // must not be null.
  return mt->majortype == GUID_NULL || mt->formattype == GUID_NULL;
}

BOOL MatchesPartial(const TAM_Media_Type* candidate, const TAM_Media_Type* partial) {
  if (partial->majortype != GUID_NULL && partial->majortype != candidate->majortype) return FALSE;
  if (partial->subtype != GUID_NULL && partial->subtype != candidate->subtype) return FALSE;
  // The format block is compared only when partial names a format type; sizes must match before
  // the bytes are looked at.
  if (partial->formattype != GUID_NULL) {
    if (partial->formattype != candidate->formattype) return FALSE;
    if (partial->cbFormat != candidate->cbFormat) return FALSE;
    if (partial->cbFormat != 0 &&
        memcmp(partial->pbFormat, candidate->pbFormat, partial->cbFormat) != 0)
      return FALSE;
  }
  return TRUE;
}

GUID AudioSubtypeFromTag(WORD formatTag) {
  // The tag becomes the first field of the GUID: tag 1 gives 00000001-0000-0010-8000-00AA00389B71,
  // which is MEDIASUBTYPE_PCM.
  return GUID{formatTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

HRESULT CreateAudioMediaType(const WAVEFORMATEX* wf, TAM_Media_Type* target, BOOL setFormat) {
  if (!wf || !target) return E_POINTER;
  target->majortype = MEDIATYPE_Audio;
  target->subtype = AudioSubtypeFromTag(wf->wFormatTag);
  target->formattype = FORMAT_WaveFormatEx;
  target->bFixedSizeSamples = static_cast<BOOL>(-1);
  target->bTemporalCompression = FALSE;
  target->lSampleSize = wf->nBlockAlign;
  if (target->pUnk) {
    target->pUnk->Release();
    target->pUnk = nullptr;
  }
  if (!setFormat) return S_OK;
  // A PCM header may end after 16 bytes without cbSize, so that field is not read; 16 bytes are
  // copied and a zero cbSize is added to make 18. For other tags the extra bytes follow, for
  // example 18 + 22 = 40.
  ULONG size = wf->wFormatTag == WAVE_FORMAT_PCM ? 18u : 18u + wf->cbSize;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) return E_OUTOFMEMORY;
  if (wf->wFormatTag == WAVE_FORMAT_PCM) {
    memcpy(block, wf, 16);
    block[16] = 0;
    block[17] = 0;
  } else {
    memcpy(block, wf, size);
  }
  target->cbFormat = size;
  target->pbFormat = block;
  return S_OK;
}

}  // namespace qf
