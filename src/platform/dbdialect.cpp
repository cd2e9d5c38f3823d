// The choice of dialect by backend kind: the one place that turns a DbKind into a DbDialect.

#include "platform/dbdialect.h"

namespace tavro::platform {

const DbDialect& DbDialect::of(DbKind kind) { return kind == DbKind::Postgres ? postgresDialect() : sqliteDialect(); }

DbError classifyError(DbKind kind, const QSqlError& error) { return DbDialect::of(kind).classifyError(error); }

}  // namespace tavro::platform
