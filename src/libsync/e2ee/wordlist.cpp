#include "e2ee/wordlist.h"

#include <QtCore/QLoggingCategory>

#include <openssl/rand.h>

#include <array>
#include <optional>

namespace FHX {

Q_LOGGING_CATEGORY(lcWordList, "stratovel.sync.clientsideencryption.wordlist", QtInfoMsg)

namespace WordList {

    extern const char *const englishWords[2048];

    namespace {

        constexpr int wordCount = 2048;

        // An index below n from 8 random bytes, of which the last four, read
        // big-endian, are the value. 2048 divides 2^32, so every index is
        // equally likely. Nothing when the generator fails: drawing on from
        // zeroed bytes would repeat index 0 for ever.
        std::optional<quint32> drawIndex(quint32 n)
        {
            std::array<unsigned char, 8> bytes{};
            if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
                return std::nullopt;
            }
            quint32 accumulator = 0;
            for (const unsigned char byte : bytes) {
                accumulator = (accumulator << 8) + byte;
            }
            return accumulator % n;
        }

    } // namespace

    QStringList getWordList()
    {
        QStringList words;
        words.reserve(wordCount);
        for (const char *word : englishWords) {
            words.append(QString::fromLatin1(word));
        }
        return words;
    }

    QStringList getRandomWords(int nr)
    {
        if (nr < 0 || nr > wordCount) {
            qCWarning(lcWordList) << "Cannot draw" << nr << "different words from" << wordCount;
            return {};
        }
        const QStringList words = getWordList();
        QStringList result;
        result.reserve(nr);
        // The words are distinct, so a word is already drawn exactly when its
        // index is.
        std::array<bool, wordCount> drawn{};
        // Each draw either adds a word or hits one already drawn; with a
        // working generator this ends, and a failing one ends it at once.
        while (result.size() < nr) {
            const auto index = drawIndex(wordCount);
            if (!index) {
                qCWarning(lcWordList) << "Random byte generation failed!";
                return {};
            }
            if (!drawn[*index]) {
                drawn[*index] = true;
                result.append(words.at(static_cast<int>(*index)));
            }
        }
        return result;
    }

    QString getUnifiedString(const QStringList &words)
    {
        return words.join(QString());
    }

} // namespace WordList
} // namespace FHX
