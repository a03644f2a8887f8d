/*
 * Builds the provider's own copy of the tile's three field rows, each row's id matching its array
 * index.
 */
#include "provider/FieldTable.h"

FieldTable makeFieldTable() {
    return FieldTable{{
        {CPFT_TILE_IMAGE, L"logo", CPFG_CREDENTIAL_PROVIDER_LOGO, kLogoField, L"", true},
        {CPFT_SMALL_TEXT, L"title", CPFG_CREDENTIAL_PROVIDER_LABEL, kTitleField, L"", true},
        {CPFT_LARGE_TEXT, L"info", GUID_NULL, kInfoField, L"", true},
    }};
}
