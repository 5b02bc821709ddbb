/*
 * Checks how a file of prompts becomes a list: bytes are decoded to text, CSV text is split into
 * rows, the prompt column is picked, and the outcome is written as a list that splits back into
 * the same prompts. The small steps are tested on their own first, then read_prompt_file() runs
 * them together on real files. Tests that can be refused share one row shape, in which an empty
 * `error` means the text must come back. The files go into one temporary folder that lives as long
 * as the test object, so rows that reuse a name such as big.txt write over the earlier file.
 */
#include "orlinth/batch/batch.h"
#include "orlinth/batch/parser.h"
#include "orlinth/batch/prompt_file.h"
#include "support/test_files.h"

#include <QDir>
#include <QStringConverter>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace orlinth;
using orlinth::testing::write_file;
using namespace Qt::StringLiterals;

using Rows = QList<QStringList>;

namespace {

// WriteBom puts the byte order mark in front, for UTF-8 as well. A row that needs the bytes
// without it has to cut it off, as mid(2) does for the two bytes FF FE of UTF-16 LE.
QByteArray encoded(const QString& text, QStringConverter::Encoding encoding) {
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    // encode() hands back a proxy that does its work when converted, which happens in this return
    // while `encoder` and `text` still exist.
    return encoder.encode(text);
}

} // namespace

class TestPromptFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        // qFail() marks the test as failed but doesn't leave the function, so a path is still
        // returned. The QFAIL macro has a plain return inside and can't be used where a value is
        // due.
        if (!write_file(path, bytes))
            QTest::qFail("couldn't write the file", __FILE__, __LINE__);
        return path;
    }

private Q_SLOTS:
    void text_by_its_mark_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text"); // empty: refused with `error`
        QTest::addColumn<QString>("error");
        // Mixes ASCII with characters of two and three UTF-8 bytes, so a wrong guess at the
        // encoding can't give the same text by luck.
        const QString sample = u"a café ☕\n2. 東京 at night"_s;
        QTest::newRow("UTF-8") << sample.toUtf8() << sample << QString();
        QTest::newRow("UTF-8 with its mark")
            << encoded(sample, QStringConverter::Utf8) << sample << QString();
        QTest::newRow("UTF-16 LE") << encoded(sample, QStringConverter::Utf16LE) << sample << QString();
        QTest::newRow("UTF-16 BE") << encoded(sample, QStringConverter::Utf16BE) << sample << QString();
        QTest::newRow("tabs, form feeds and CR LF stay")
            << QByteArray("a\tb\r\n\fc") << u"a\tb\r\n\fc"_s << QString();
        // The byte E9 announces a three-byte character in UTF-8, but the data ends there, so it
        // can't be valid.
        QTest::newRow("Latin-1, not UTF-8") << QByteArray("caf\xe9") << QString()
                                            << u"x.txt isn't UTF-8 text. Save it as UTF-8 and try again."_s;
        // Without the mark, each ASCII letter is followed by a zero byte ('a' is 61 00). That
        // counts as binary data, not as text in the wrong encoding, so the advice to save as UTF-8
        // isn't given.
        QTest::newRow("UTF-16 without its mark") << encoded(sample, QStringConverter::Utf16LE).mid(2)
                                                 << QString() << u"x.txt isn't a text file."_s;
        // The length 16 is given because the literal holds zero bytes, at the first of which the
        // array would otherwise end. The byte 89 isn't valid UTF-8 either, so this row also fixes
        // which of the two messages wins.
        QTest::newRow("a PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << QString()
                               << u"x.txt isn't a text file."_s;
        // ESC is valid UTF-8 and still refused, unlike the tab, form feed and CR LF accepted
        // above.
        QTest::newRow("control characters")
            << QByteArray("a cat\x1b[31m") << QString() << u"x.txt isn't a text file."_s;
        // "ab" with its mark is six bytes, FF FE 61 00 62 00. Dropping one leaves half a code unit
        // at the end, which gets a message of its own.
        QTest::newRow("UTF-16 cut in half") << encoded(u"ab"_s, QStringConverter::Utf16LE).chopped(1)
                                            << QString() << u"x.txt isn't readable text."_s;
    }

    void text_by_its_mark() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QString, error);
        // The branch goes by `error`, not by `text`: a row with both empty would expect an empty
        // text to be returned.
        if (error.isEmpty()) {
            QCOMPARE(decode_text_file(bytes, u"x.txt"_s), text);
            return;
        }
        try {
            decode_text_file(bytes, u"x.txt"_s);
            QFAIL("not refused");
        } catch (const PromptFileError& refused) {
            QCOMPARE(refused.text(), error);
        }
    }

    void csv_rows_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("plain") << u"a,b\nc,d"_s << Rows{{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}};
        // The CR LF at the end closes the row and doesn't start an empty one.
        QTest::newRow("quoted separator, doubled quote")
            << u"\"a, b\",\"say \"\"hi\"\"\"\r\n"_s << Rows{{u"a, b"_s, u"say \"hi\""_s}};
        // Inside quotes CR LF is text and is kept as it is; outside it ends the row. A pair of
        // quotes with nothing between them is an empty field.
        QTest::newRow("line breaks inside quotes")
            << u"1,\"two\r\nlines\",x\r\n2,\"\",y\r\n"_s
            << Rows{{u"1"_s, u"two\r\nlines"_s, u"x"_s}, {u"2"_s, QString(), u"y"_s}};
        // A separator at either end of a line makes an empty field there, so ",a," has three,
        // while a blank line makes no row at all.
        QTest::newRow("empty fields and blank lines")
            << u",a,\n\n\nb\n"_s << Rows{{QString(), u"a"_s, QString()}, {u"b"_s}};
        // The first line decides the separator for the whole text. Once it is a semicolon, the
        // comma in "a cat, orange" is plain text.
        QTest::newRow("semicolons when the first line has no comma")
            << u"prompt;size\na cat, orange;1\n"_s
            << Rows{{u"prompt"_s, u"size"_s}, {u"a cat, orange"_s, u"1"_s}};
        QTest::newRow("tabs") << u"prompt\tsize\na cat\t1"_s
                              << Rows{{u"prompt"_s, u"size"_s}, {u"a cat"_s, u"1"_s}};
        // A quote opens a quoted field only as its first character; further in it is text.
        QTest::newRow("a stray quote stays") << u"a \"big\" cat,b"_s << Rows{{u"a \"big\" cat"_s, u"b"_s}};
        // A quote that is never closed takes the rest of the text, line break included, so the
        // words are kept and no error is raised.
        QTest::newRow("a quote left open") << u"a,\"b\nc"_s << Rows{{u"a"_s, u"b\nc"_s}};
        QTest::newRow("nothing") << QString() << Rows();
    }

    void csv_rows() {
        QFETCH(QString, text);
        QFETCH(Rows, rows);
        QCOMPARE(parse_csv(text), rows);
    }

    void csv_prompt_column_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("prompts");
        QTest::newRow("headed prompt") << u"Number,Prompt,Status\n1,a cat,Saved\n2,\"a dog, wet\",Waiting\n"_s
                                       << QStringList{u"a cat"_s, u"a dog, wet"_s};
        // The header " PROMPTS " matches after trimming and without regard to case, in the plural
        // as well as the singular.
        QTest::newRow("headed prompts, any case, padded")
            << u"id, PROMPTS \n1,a cat\n"_s << QStringList{u"a cat"_s};
        // With no known header the first row counts as data, so "description" becomes a prompt
        // itself.
        QTest::newRow("no such header: the first column, every row")
            << u"description,size\na cat,1\n"_s << QStringList{u"description"_s, u"a cat"_s};
        QTest::newRow("lines of one field") << u"a cat\na dog\n"_s << QStringList{u"a cat"_s, u"a dog"_s};
        // The break and the indent after it shrink to one space. The fields with nothing or only
        // spaces give no prompt, and neither does the empty second field of "short row,".
        QTest::newRow("lines inside a field join, empty fields go")
            << u"prompt\n\"a cat\n  on a mat\"\n\"\"\n  \nshort row,\n"_s
            << QStringList{u"a cat on a mat"_s, u"short row"_s};
        // The row "1" has no second field, so it is passed over; reading the column without
        // checking the row's length would run past its end.
        QTest::newRow("rows shorter than the column")
            << u"n,prompt\n1\n2,a dog\n"_s << QStringList{u"a dog"_s};
    }

    void csv_prompt_column() {
        QFETCH(QString, text);
        QFETCH(QStringList, prompts);
        QCOMPARE(csv_prompts(text), prompts);
    }

    // Whatever the prompts' own words, the list in the box splits into exactly them again.
    void the_list_splits_back_into_the_prompts_data() {
        QTest::addColumn<QStringList>("prompts");
        QTest::newRow("one") << QStringList{u"a cat"_s};
        // These prompts look like list markers themselves. The list has to be written so that
        // splitting takes off its own markers and leaves "1.", "Prompt 3:" and "-" as part of the
        // words.
        QTest::newRow("numbers and labels of their own")
            << QStringList{u"1. a cat"_s, u"a dog"_s, u"2. a bird"_s, u"Prompt 3: a fish"_s, u"- a frog"_s};
        // A last line such as "Thanks!" could be taken for the end of a chat answer and dropped;
        // here it is a prompt and must stay.
        QTest::newRow("a closing remark's shape") << QStringList{u"a cat"_s, u"a dog"_s, u"Thanks!"_s};
        QTest::newRow("quotes that stay") << QStringList{u"say \"hi\" to \"me\""_s, u"it's ‘fine’ now"_s};
        QStringList many;
        for (int i = 1; i <= 1200; ++i)
            many.append(u"%1. poster number %1"_s.arg(i));
        QTest::newRow("past a thousand") << many;
    }

    void the_list_splits_back_into_the_prompts() {
        QFETCH(QStringList, prompts);
        // This holds the two functions to each other, not to a format; the CSV rows of
        // files_data() fix the "- " lines.
        QCOMPARE(split_prompts(prompts_as_list(prompts)), prompts);
    }

    void files_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text"); // empty: refused with `error`
        QTest::addColumn<QString>("error");
        // CR LF turns into LF here, though decode_text_file() keeps it, so read_prompt_file()
        // makes that change after decoding.
        QTest::newRow("text") << u"list.txt"_s << QByteArray("1. a cat\r\n2. a dog\r\n")
                              << u"1. a cat\n2. a dog\n"_s << QString();
        QTest::newRow("Markdown, capital suffix")
            << u"LIST.MD"_s << QByteArray("## Prompts\n- a cat\n") << u"## Prompts\n- a cat\n"_s << QString();
        // The mark must be gone before the header is compared, or the first column wouldn't be
        // named "prompt". The size 2 has no effect on the list.
        QTest::newRow("CSV") << u"sheet.csv"_s << QByteArray("\xef\xbb\xbfprompt,size\r\na cat,2\r\n")
                             << u"- a cat\n"_s << QString();
        QTest::newRow("CSV in UTF-16")
            << u"sheet.csv"_s << encoded(u"a cat\na dog"_s, QStringConverter::Utf16LE)
            << u"- a cat\n- a dog\n"_s << QString();
        // The suffix alone refuses the file; its bytes are plain text that a .txt could hold.
        QTest::newRow("another kind") << u"list.docx"_s << QByteArray("a cat") << QString()
                                      << u"list.docx isn't a .txt, .md or .csv file."_s;
        QTest::newRow("empty") << u"empty.txt"_s << QByteArray() << QString()
                               << u"No prompts found in empty.txt."_s;
        QTest::newRow("only a header") << u"head.csv"_s << QByteArray("Number,Prompt\r\n") << QString()
                                       << u"No prompts found in head.csv."_s;
        // The limit is inclusive: a file of exactly MAX_PROMPT_FILE_BYTES passes and the next row,
        // one byte longer, is refused. An 'a' is one byte and one character, so the same count
        // serves for both columns.
        QTest::newRow("at the limit") << u"big.txt"_s << QByteArray(MAX_PROMPT_FILE_BYTES, 'a')
                                      << QString(MAX_PROMPT_FILE_BYTES, u'a') << QString();
        QTest::newRow("over the limit")
            << u"big.txt"_s << QByteArray(MAX_PROMPT_FILE_BYTES + 1, 'a') << QString()
            << u"big.txt is larger than 5 MB, too large for a list of prompts."_s;
    }

    void files() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QString, error);
        const QString path = file(name, bytes);
        if (error.isEmpty()) {
            QCOMPARE(read_prompt_file(path), text);
            return;
        }
        try {
            read_prompt_file(path);
            QFAIL("not refused");
        } catch (const PromptFileError& refused) {
            QCOMPARE(refused.text(), error);
        }
    }

    void files_that_cannot_be_read() {
        QVERIFY_THROWS_EXCEPTION(PromptFileError, read_prompt_file(m_dir.filePath(u"gone.txt"_s)));
        // The folder's name ends in .txt so that it passes the check of the suffix and fails at
        // the reading. What follows the colon in the message isn't compared.
        QVERIFY(QDir(m_dir.path()).mkdir(u"folder.txt"_s));
        try {
            read_prompt_file(m_dir.filePath(u"folder.txt"_s));
            QFAIL("a folder read as prompts");
        } catch (const PromptFileError& refused) {
            QVERIFY2(refused.text().startsWith(u"Couldn't read folder.txt: "_s), qPrintable(refused.text()));
        }
    }

    // A batch's own prompts.csv gives back its prompts, whatever its notes hold.
    void a_batch_s_own_prompts_csv() {
        const QString folder = m_dir.filePath(u"batch"_s);
        QVERIFY(QDir().mkdir(folder));
        Batch batch = Batch::open(folder);
        // Commas, quotes, a leading number and non-ASCII text each have to survive the writing,
        // the CSV parsing and the final split.
        const QStringList prompts = {u"a cat, orange"_s, u"a \"quoted\" dog"_s, u"1. a bird"_s,
                                     u"東京 at night"_s};
        batch.add_prompts(prompts);
        // A note with a line break, quotes and commas would break its row apart if it were written
        // without quoting.
        batch.mark(1, ItemStatus::NoImage, u"I can't make that.\nTry \"this\", or that."_s);
        batch.mark(2, ItemStatus::Failed, u"Took longer than 5 min"_s);

        // `batch` is still open here, so the CSV has to be complete on disk once mark() returns,
        // not only when the batch is destroyed.
        const QString text = read_prompt_file(QDir(folder).filePath(CSV_NAME));
        QCOMPARE(split_prompts(text), prompts);
    }
};

QTEST_GUILESS_MAIN(TestPromptFile)
#include "tst_prompt_file.moc"
