/*
 * Starts the program at KESTRUNE_CLI_PATH, blocks until it ends, and hands back its exit code and
 * both output streams in one CliRun.
 */
#pragma once

// Runs the built kestrune-cli in tests and captures what it prints.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

struct CliRun {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

inline CliRun run_cli(const QStringList& arguments, int timeout_ms = 300000)
{
    QProcess process;
    process.start(QStringLiteral(KESTRUNE_CLI_PATH), arguments);
    CliRun run;
    // A failed start, a timeout and a crash all land here, leaving exit_code at -1 and out empty.
    if (!process.waitForFinished(timeout_ms) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        run.err = "kestrune-cli did not finish normally";
        return run;
    }
    run.exit_code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
