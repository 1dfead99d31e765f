#pragma once
// Comma-separated name lists of the view-shift settings (removal and ignore
// meshes).

// 1 when the list, with a comma added before and after, contains the name
// with a comma before and after. An empty list lists nothing; no blanks are
// trimmed.
int NameListed(const char* list, const char* name);
