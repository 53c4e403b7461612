// The compressed streams: what the command-line tools write reads back exactly (one
// member or many), what we write the tools read back, and damaged data is reported with
// its byte offset after the bytes before it.

#include "compressed/compression.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace kestrune;

// Moves one generated sample between the gzip and zstd commands and the library's own reader and
// compressor, then compares the bytes. Qt Test runs initTestCase first, so sample_ and the
// temporary folder dir_ are ready for the slots after it. A slot named after another with _data
// added fills its rows: damaged_data_data serves damaged_data, which is itself a test. Streams
// reach the reader as files, through write_file and unpack, while pack and run_tool take and
// return byte arrays.
class TestCompression : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void detected_by_content();
    void tools_output_reads_back_data();
    void tools_output_reads_back();
    void written_output_reads_back_with_tools_data();
    void written_output_reads_back_with_tools();
    void damaged_data_data();
    void damaged_data();

private:
    QString write_file(const QString& name, const QByteArray& bytes);
    QByteArray run_tool(const QString& command, const QStringList& args, const QByteArray& input);
    QTemporaryDir dir_;
    QByteArray sample_;
};

namespace {

// bytes holds all that was decoded before reading stopped; an empty error means the reader came to
// the end of the stream.
struct Unpacked {
    QByteArray bytes;
    std::string error;
    std::int64_t position = 0;
};

// Takes the format from the open file, not from its name, and reads until 0 (end) or a negative
// result (error). chunk is the most decoded bytes asked for in one read.
Unpacked unpack(const QString& path, std::size_t chunk = 4096)
{
    Unpacked out;
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    DecompressingReader reader(fd, compression_of_fd(fd));
    std::vector<char> buffer(chunk);
    while (true) {
        const std::int64_t n = reader.read(buffer.data(), buffer.size());
        // Bytes from earlier reads stay in out, which lets damaged_data check what came before the
        // damage.
        if (n < 0) {
            out.error = reader.error();
            break;
        }
        if (n == 0) {
            break;
        }
        out.bytes.append(buffer.data(), static_cast<qsizetype>(n));
    }
    out.position = reader.compressed_position();
    ::close(fd);
    return out;
}

// Feeds data in pieces of the given size and gathers what the sink receives; a failed write or
// finish gives an empty array. With empty data the loop makes no turn and finish() alone produces
// the stream. piece must be above zero or the loop would not advance.
QByteArray pack(Compression compression, const QByteArray& data, std::size_t piece)
{
    QByteArray out;
    Compressor compressor(compression, [&](std::string_view bytes) {
        out.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
        return true;
    });
    for (qsizetype at = 0; at < data.size(); at += static_cast<qsizetype>(piece)) {
        const QByteArray part = data.mid(at, static_cast<qsizetype>(piece));
        if (!compressor.write(std::string_view(part.constData(), static_cast<std::size_t>(part.size())))) {
            return {};
        }
    }
    // finish() is evaluated before out is copied, so the bytes it flushes are part of the result.
    return compressor.finish() ? out : QByteArray();
}

}  // namespace

void TestCompression::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Lines of chat JSON with CJK, emoji and CRLF, long enough to span many buffers.
    for (int i = 0; i < 4000; ++i) {
        sample_ += QStringLiteral("{\"messages\": [{\"role\": \"user\", \"content\": \"第%1行 😀 hello\"}, "
                                  "{\"role\": \"assistant\", \"content\": \"ok %2\"}]}%3")
                       .arg(i)
                       .arg(i * 7919 % 1000)
                       .arg(i % 3 == 0 ? QStringLiteral("\r\n") : QStringLiteral("\n"))
                       .toUtf8();
    }
}

QString TestCompression::write_file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir_.filePath(name);
    QFile file(path);
    // A short write counts as a failure and gives an empty path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return {};
    }
    return path;
}

QByteArray TestCompression::run_tool(const QString& command, const QStringList& args, const QByteArray& input)
{
    QProcess process;
    process.start(command, args);
    process.write(input);
    // Closing the channel is how the tool sees the end of its input; without it the tool would
    // wait for more until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return {};
    }
    return process.readAllStandardOutput();
}

void TestCompression::detected_by_content()
{
    // The length is given because the literal ends in a zero byte, where a view built from the
    // pointer alone would stop.
    QCOMPARE(compression_of_bytes(std::string_view("\x1f\x8b\x08\x00", 4)), Compression::Gzip);
    QCOMPARE(compression_of_bytes(std::string_view("\x28\xb5\x2f\xfd", 4)), Compression::Zstd);
    QCOMPARE(compression_of_bytes("{\"messages\": []}"), Compression::None);
    // The first byte of a gzip signature is not enough to call the data gzip.
    QCOMPARE(compression_of_bytes(std::string_view("\x1f", 1)), Compression::None);
    // A gzip file named like a plain one is still gzip.
    const QString misnamed = write_file(QStringLiteral("misnamed.jsonl"), run_tool("gzip", {"-c"}, sample_));
    QCOMPARE(compression_of_file(misnamed.toStdString()), Compression::Gzip);
    QCOMPARE(compression_for_name("a/b.jsonl.zst"), Compression::Zstd);
    QCOMPARE(compression_for_name("a/b.jsonl.gz"), Compression::Gzip);
    QCOMPARE(compression_for_name("a/b.jsonl"), Compression::None);
}

void TestCompression::tools_output_reads_back_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    // How many separately compressed pieces are joined into one stream.
    QTest::addColumn<int>("members");
    QTest::newRow("gzip -6") << "gzip" << QStringList{"-6", "-c"} << 1;
    QTest::newRow("gzip, three members") << "gzip" << QStringList{"-1", "-c"} << 3;
    QTest::newRow("zstd -3") << "zstd" << QStringList{"-3", "-c", "-q"} << 1;
    QTest::newRow("zstd, three frames") << "zstd" << QStringList{"-19", "-c", "-q"} << 3;
}

void TestCompression::tools_output_reads_back()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(int, members);
    QByteArray packed;
    QByteArray expected;
    // Rounded up so that the pieces cover the whole sample: 10 bytes in 3 members would give a
    // part of 4 and pieces of 4, 4 and 2. mid() shortens the last one.
    const qsizetype part = sample_.size() / members + 1;
    for (int m = 0; m < members; ++m) {
        const QByteArray piece = sample_.mid(m * part, part);
        packed += run_tool(tool, args, piece);
        expected += piece;
    }
    QVERIFY(!packed.isEmpty());
    const QString path = write_file(QStringLiteral("tools.bin"), packed);
    for (const std::size_t chunk : {std::size_t(1), std::size_t(4096), std::size_t(1) << 20}) {
        // The value 1 stands for reads of 7 bytes, made only for the single-member rows.
        if (chunk == 1 && members > 1) {
            continue;
        }
        const Unpacked got = unpack(path, chunk == 1 ? 7 : chunk);
        QCOMPARE(got.error, std::string());
        QCOMPARE(got.bytes, expected);
        // The reader must have consumed the whole file, not just the first member.
        QCOMPARE(got.position, static_cast<std::int64_t>(packed.size()));
    }
}

void TestCompression::written_output_reads_back_with_tools_data()
{
    // The enum travels as an int, a type Qt's meta system already knows, and is cast back in the
    // test.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("tool");
    QTest::newRow("gzip") << static_cast<int>(Compression::Gzip) << "gzip";
    QTest::newRow("zstd") << static_cast<int>(Compression::Zstd) << "zstd";
}

void TestCompression::written_output_reads_back_with_tools()
{
    QFETCH(int, format);
    QFETCH(QString, tool);
    const auto compression = static_cast<Compression>(format);
    // Pieces of 13 bytes split lines and multi-byte characters between writes; 1 MiB is more than
    // the sample, so it goes in with a single write.
    for (const std::size_t piece : {std::size_t(13), std::size_t(1) << 20}) {
        const QByteArray packed = pack(compression, sample_, piece);
        QVERIFY(!packed.isEmpty());
        QCOMPARE(compression_of_bytes(std::string_view(packed.constData(), 4)), compression);
        QCOMPARE(run_tool(tool, {"-d", "-c"}, packed), sample_);
        const QString path = write_file(QStringLiteral("ours.bin"), packed);
        QCOMPARE(unpack(path).bytes, sample_);
    }
    // An empty stream is a valid, empty file.
    const QByteArray empty = pack(compression, QByteArray(), 1);
    QVERIFY(!empty.isEmpty());
    QCOMPARE(run_tool(tool, {"-d", "-c"}, empty), QByteArray());
}

void TestCompression::damaged_data_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("damage");
    for (const char* tool : {"gzip", "zstd"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 truncated").arg(tool))) << tool << "truncated";
        QTest::newRow(qPrintable(QStringLiteral("%1 corrupt").arg(tool))) << tool << "corrupt";
        QTest::newRow(qPrintable(QStringLiteral("%1 trailing garbage").arg(tool))) << tool << "garbage";
    }
}

void TestCompression::damaged_data()
{
    QFETCH(QString, tool);
    QFETCH(QString, damage);
    QByteArray big;
    for (int i = 0; i < 20; ++i) {
        big += sample_;
    }
    QByteArray packed = run_tool(tool, {"-c", "-q"}, big);
    // Also keeps the 64 bytes changed below inside the data, since cut is then at least 50000.
    QVERIFY(packed.size() > 100000);
    const qsizetype cut = packed.size() / 2;
    if (damage == QLatin1String("truncated")) {
        packed.truncate(cut);
    } else if (damage == QLatin1String("corrupt")) {
        for (qsizetype i = cut; i < cut + 64; ++i) {
            // XOR with a non-zero value changes every one of these bytes, whatever it was.
            packed[i] = static_cast<char>(packed[i] ^ 0x5a);
        }
    } else {
        packed += QByteArray("not compressed at all");
    }
    const QString path = write_file(QStringLiteral("damaged.bin"), packed);
    const Unpacked got = unpack(path, 1 << 16);
    QVERIFY2(!got.error.empty(), "damage must be reported");
    QVERIFY2(got.error.find("at byte ") != std::string::npos, got.error.c_str());
    // What came before the damage is given, and is the data's own beginning.
    QVERIFY(big.startsWith(got.bytes));
    // The garbage follows a complete stream, so all the data comes out before the error.
    if (damage == QLatin1String("garbage")) {
        QCOMPARE(got.bytes, big);
    } else {
        // big is 20 copies of sample_, so more than one whole copy must have been decoded before
        // the damage.
        QVERIFY(got.bytes.size() > big.size() / 20);
        QVERIFY(got.bytes.size() < big.size());
    }
    // The offset named lies inside the file.
    const std::size_t at = got.error.find("at byte ") + 8;
    const long long offset = std::stoll(got.error.substr(at));
    // An offset equal to the file size is allowed, as a truncated stream fails at its very end.
    QVERIFY(offset > 0 && offset <= packed.size());
}

QTEST_GUILESS_MAIN(TestCompression)
#include "tst_compression.moc"
