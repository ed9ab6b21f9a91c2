/*
 * Defines ProcessFile and AssignIds with empty bodies: calls link but change nothing.
 */
#include "numbering/process_file.h"
#include "numbering/rewriter.h"
#include "numbering/scanner.h"
namespace velomark {
void ProcessFile(const char*, IdPools&, TextSink&) {}
void AssignIds(FileHandle, FileHandle, StatementList&, bool, IdPools&) {}
}
