#pragma once
// Operations on media-type records. Records and format blocks that cross COM live in task
// memory, so a peer can free what it was given; a record owns its format block and pUnk.

#include "dshow/DS_Headers.h"

namespace qf {

// A new zeroed task-memory record with bFixedSizeSamples TRUE and lSampleSize 1, copied
// from source when one is given; nullptr when the allocation fails.
TAM_Media_Type* CreateMediaType(const TAM_Media_Type* source);

// Copies all fields; the format block is duplicated (cbFormat 0 and no block if that
// allocation fails) and pUnk gains a reference.
void CopyMediaType(TAM_Media_Type* target, const TAM_Media_Type* source);

// Frees the format block and releases pUnk; the record itself stays.
void FreeMediaType(TAM_Media_Type* mt);

// FreeMediaType, then the record. Nothing for nullptr.
void DeleteMediaType(TAM_Media_Type* mt);

// TRUE when majortype or formattype is GUID_NULL.
BOOL IsPartiallySpecified(const TAM_Media_Type* mt);

// TRUE when candidate agrees with every part that partial names.
BOOL MatchesPartial(const TAM_Media_Type* candidate, const TAM_Media_Type* partial);

// The audio subtype GUID of a wave format tag.
GUID AudioSubtypeFromTag(WORD formatTag);

// Fills target as an audio type for wf. With setFormat the format block is allocated anew
// (the target is taken as fresh: an old block is not freed).
HRESULT CreateAudioMediaType(const WAVEFORMATEX* wf, TAM_Media_Type* target, BOOL setFormat);

}  // namespace qf
