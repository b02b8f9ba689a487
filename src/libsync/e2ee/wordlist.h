#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace FHX {

// The English word list of the mnemonic code (2048 words in their standard
// order) from which the mnemonic that protects the private key is drawn.
namespace WordList {

    // nr different words, in the order drawn. Empty when nr is outside
    // 0..2048 or the random generator fails, so the drawing always ends.
    TESSARINESYNC_EXPORT QStringList getRandomWords(int nr);

    // The words run together with nothing between them.
    TESSARINESYNC_EXPORT QString getUnifiedString(const QStringList &words);

    // All 2048 words; the index of a word is its index in the standard.
    TESSARINESYNC_EXPORT QStringList getWordList();

} // namespace WordList
} // namespace FHX
