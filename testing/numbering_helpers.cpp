#include "testing/numbering_helpers.h"

#include "numbering/rewriter.h"
#include "numbering/scanner.h"
#include "platform/file.h"

namespace velomark::testing {

RewriteResult Rewrite(const TempDir& dir, const std::string& text, bool isAssembly, IdPools& pools) {
  std::string in = dir.file("in.txt"), out = dir.file("out.txt");
  WriteFile(in, text);
  RewriteResult result;
  {
    ScopedFile source(Files().OpenForRead(in.c_str(), true));
    ScopedFile copy(Files().CreateForWrite(out.c_str()));
    StatementList statements;
    if (isAssembly)
      ScanAsmSource(source.get(), statements);
    else
      ScanCSource(source.get(), statements);
    try {
      AssignIds(copy.get(), source.get(), text.size(), statements, isAssembly, pools);
    } catch (ERROR_CODE e) {
      result.error = e;
    }
  }
  result.copy = ReadFile(out);
  return result;
}

}  // namespace velomark::testing
