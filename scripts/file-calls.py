#!/usr/bin/env python3
"""Keeps the file system reached only where a list allows it, by what the compiler made (CTest
`file_calls`, through tests/run/file_calls.sh).

  file-calls.py ROOT BUILD               fails on a call out of the project that the lists below do
                                         not allow where it is made, and on a listed call its source
                                         no longer makes
  file-calls.py ROOT BUILD --list        prints each call out of the project that is not allowed
                                         where it is made, with the sources that make it
  file-calls.py ROOT BUILD --lists FILE  takes ANYWHERE and FILES from FILE (a Python file) instead
                                         (the script test's fixture)

BUILD is a built Debug build of ROOT (its objects' relocations and DWARF 5 line tables, each routine
in a section of its own: -ffunction-sections). Every object compiled from src/ (the libraries of
CMakeLists.txt's tavro_subsystem calls, the server's and the mail reader's main) is read: each call
it makes out of the project, that is each symbol it uses and no object of src/ defines, whatever the
source spelt (a macro, an alias, a member call, a template), and where the call stands (the source
file and line of the relocation's place, from the line table; a call made by the copy of an outside
template or inline routine compiled into the object, such as std::make_unique<QFile>, or named by
data such as a vtable, is charged to the places of ours that use that copy or that data). Objects
of x86-64 ELF are read.

A call out of the project is allowed
  - anywhere when ANYWHERE names its class or namespace whole (none of whose routines creates,
    writes, renames, links or removes a file or folder, or changes its mode or times), or names the
    routine itself (of a class that has such routines too, the others);
  - in the sources FILES names for it, each with why: the durable writer (platform/durablefile)
    and the few other places that reach the file system themselves.
Any other call fails: one the lists do not name at all as well as one named for other sources. A
list is of what is allowed, so a call no one has judged is refused until someone lists it:
QFile::copy, QFile::link, std::filesystem::copy_file or QImage::save, wherever they are written.

Limits: a call made through a pointer the program got from outside (a virtual routine of an
outside class, a QFile opened through a QIODevice*, a function pointer an outside routine answered)
has no symbol of its own and is not seen; what the lists say of a routine is a person's judgement.
"""
import bisect
import importlib.util
import os
import re
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.dont_write_bytecode = True  # the imported reader leaves no cache in the source tree
_spec = importlib.util.spec_from_file_location("layering", Path(__file__).with_name("layering.py"))
layering = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layering)

# The calls out of the project that reach no file and start no program, which any source may make:
# a class or namespace whole ("QString": every routine and the data of the class), or one routine
# ("QDir::exists") where the class also has routines that change files, which stand in FILES.
ANYWHERE = set("""
    QAbstractButton QAbstractItemDelegate QAbstractItemModel QAbstractItemView QAbstractScrollArea
    QAbstractTableModel QAction QApplication QArrayData QBasicMutex QBoxLayout QBrush QBuffer QByteArray
    QCalendar QChar QClipboard QColor QComboBox QCoreApplication QCryptographicHash QCursor QDataStream
    QDate QDateTime QDeadlineTimer QDebug QDialog QDomDocument QDomElement QDomImplementation QDomNode
    QDomNodeList QElapsedTimer QEventLoop QFileDialog QFileInfo QDirIterator QFocusEvent QFont QFormLayout
    QFrame QGraphicsPixmapItem QGraphicsScene QGraphicsView QGridLayout QGuiApplication QHBoxLayout
    QHashSeed QHeaderView QIODevice QIcon QImageReader QJsonArray QJsonDocument QJsonObject QJsonValue
    QJsonValueRef QKeyEvent QLabel QLayout QLineEdit QLocale QMainWindow QMenu QMenuBar QMessageBox
    QMessageLogger QMetaObject QMetaObject::Connection QMetaType QObject QObjectData QPalette
    QPersistentModelIndex QPlainTextEdit QPushButton QRandomGenerator QRandomGenerator64
    QRegularExpression QRegularExpressionMatch QScreen QSplitter QSqlError QSqlField QSqlQuery QSqlRecord
    QStandardPaths QString QStringConverter QStringConverterBase::State QStyledItemDelegate QSysInfo
    QTabBar QTabWidget QTableView QTableWidget QTableWidgetItem QTextDocument QTextStream QThread QTime
    QTimeZone QTimer QToolBar QTransform QTreeView QTreeWidget QTreeWidgetItem QTreeWidgetItemIterator
    QUrl QUrlQuery QUuid QVBoxLayout QVariant QVersionNumber QWidget QXmlStreamAttributes
    QXmlStreamReader QXmlStreamWriter Qt QtPrivate QtPrivate::QMetaTypeInterfaceWrapper
    QtSharedPointer::ExternalRefCountData
    QDir::QDir QDir::~QDir QDir::absolutePath QDir::cleanPath QDir::entryInfoList QDir::entryList
    QDir::currentPath QDir::exists QDir::filePath QDir::homePath QDir::isRelativePath QDir::path QDir::relativeFilePath
    QDir::setFilter QDir::setNameFilters QDir::setSorting QDir::tempPath
    QFile::size QFile::~QFile QFileDevice::atEnd QFileDevice::error QFileDevice::fileTime
    QFileDevice::handle QImage::isNull QImage::~QImage QPixmap::QPixmap QPixmap::fromImage QPixmap::~QPixmap
    QProcess::nullDevice QProcess::splitCommand
    QSqlDatabase::QSqlDatabase QSqlDatabase::~QSqlDatabase QSqlDatabase::addDatabase QSqlDatabase::close
    QSqlDatabase::commit QSqlDatabase::connectionName QSqlDatabase::contains QSqlDatabase::database
    QSqlDatabase::databaseName
    QSqlDatabase::driver QSqlDatabase::driverName QSqlDatabase::isOpen QSqlDatabase::lastError
    QSqlDatabase::removeDatabase QSqlDatabase::rollback QSqlDatabase::setConnectOptions
    QSqlDatabase::setDatabaseName QSqlDatabase::setHostName QSqlDatabase::setPassword QSqlDatabase::setPort
    QSqlDatabase::setUserName QSqlDatabase::transaction
    std std::__cxx11::basic_ostringstream std::allocator std::bad_alloc std::chrono::_V2::steady_clock
    std::exception std::runtime_error std::thread std::thread::_State
    __cxxabiv1::__class_type_info __cxxabiv1::__function_type_info __cxxabiv1::__pointer_type_info
    __cxxabiv1::__si_class_type_info __cxxabiv1::__vmi_class_type_info
    vmime vmime::addressList vmime::attachmentHelper vmime::body vmime::bodyPart vmime::charset
    vmime::charsetConverterOptions vmime::charsets vmime::component vmime::contentDispositionField
    vmime::contentHandler vmime::contentTypeField vmime::context vmime::datetime vmime::emailAddress
    vmime::encoding vmime::encodingTypes vmime::exception vmime::exceptions vmime::headerField
    vmime::headerFieldValue vmime::security::cert::certificateException
    vmime::security::cert::certificateIssuerVerificationException
    vmime::security::cert::certificateNotTrustedException vmime::security::cert::serverIdentityException
    vmime::security::cert::certificateChain
    vmime::exceptions::connection_error vmime::exceptions::operation_timed_out
    vmime::exceptions::socket_exception vmime::fields vmime::fileAttachment vmime::generationContext
    vmime::header vmime::headerFieldFactory vmime::lineLengthLimits vmime::mailbox vmime::mailboxList
    vmime::mediaType vmime::mediaTypes vmime::message vmime::messageBuilder vmime::messageId
    vmime::messageParser vmime::net::tls::TLSProperties vmime::net::tls::TLSSession vmime::object
    vmime::parameter vmime::parameterizedHeaderField vmime::security::cert
    vmime::security::cert::X509Certificate vmime::security::cert::defaultCertificateVerifier
    vmime::streamContentHandler vmime::stringContentHandler vmime::text vmime::utility
    vmime::utility::encoder vmime::utility::encoder::b64Encoder vmime::utility::encoder::encoder
    vmime::utility::encoder::qpEncoder vmime::utility::outputStreamAdapter
    vmime::utility::seekableInputStreamRegionAdapter vmime::utility::stream vmime::word
    operator<< operator>> operator== operator!= operator_new operator_new[] operator_delete
    operator_delete[]
    qBadAlloc qEnvironmentVariable qHash qInstallMessageHandler qputenv qstrcmp qstrnicmp
    qt_QMetaEnum_debugOperator qt_QMetaEnum_flagDebugOperator qt_assert qt_assert_x qt_error_string
    qt_qFindChild_helper qt_version_tag
    _GLOBAL_OFFSET_TABLE_ _Unwind_Resume __cxa_allocate_exception __cxa_atexit __cxa_begin_catch
    __cxa_end_catch __cxa_free_exception __cxa_guard_abort __cxa_guard_acquire __cxa_guard_release
    __cxa_pure_virtual __cxa_rethrow __cxa_thread_atexit __cxa_throw __cxa_throw_bad_array_new_length
    __dso_handle __dynamic_cast __errno_location __gxx_personality_v0 __libc_single_threaded
    __tls_get_addr
    _exit exit close closedir connect dup endgrent endpwent fclose fcntl fdopendir fflush floor fprintf free
    freeaddrinfo fstat fstatat gai_strerror getaddrinfo geteuid getgrent_r getgrgid_r gethostname getpeername
    getpid getppid getpwent_r getpwnam_r getpwuid getpwuid_r getrlimit getsockname getsockopt getuid
    htonl inet_ntop inet_pton isalnum kill lgetxattr llround lstat mallopt memchr memcmp memcpy memmove memset
    nanosleep nearbyint ntohl opendir pipe2 poll prctl pread pthread_mutex_lock pthread_mutex_unlock read
    readdir readlink realpath recv send setenv setgrent setlocale setpgid setpwent setrlimit shutdown sigemptyset sigfillset socket
    stat stderr strcmp strerror strlen strsignal sigabbrev_np sysconf tzset usleep waitpid
    EVP_DigestFinal_ex EVP_DigestInit_ex EVP_DigestUpdate EVP_MD_CTX_free EVP_MD_CTX_new EVP_sha256
    crypto_generichash crypto_secretbox_easy crypto_secretbox_keygen crypto_secretbox_open_easy
    randombytes_buf sodium_init sodium_memcmp sodium_memzero
    seccomp_init seccomp_load seccomp_release seccomp_rule_add_array
    sqlite3_create_collation_v2 sqlite3_create_function_v2 sqlite3_result_null sqlite3_result_text
    sqlite3_result_text16 sqlite3_result_zeroblob sqlite3_value_bytes sqlite3_value_bytes16
    sqlite3_value_text sqlite3_value_text16 sqlite3_value_type sqlite3_vfs_find sqlite3_vfs_register
    zip_discard zip_error_code_zip zip_error_fini zip_error_init zip_error_init_with_code
    zip_error_strerror zip_fclose zip_file_get_error zip_file_get_external_attributes zip_fopen_index
    zip_fread zip_get_error zip_get_num_entries zip_set_default_password zip_source_buffer
    zip_source_filep_create zip_source_free zip_stat_index zip_stat_init zip_open_from_source
    QFile::QFile fdopen flock
""".split())

# The calls that reach the file system (or start a program) and the sources of src/ that may make
# them, each with why: "Class" for every routine of a class, "Class::routine", or a C routine.
FILES = {
    "platform/durablefile.cpp": ("QFile::open openat open linkat renameat renameat2 unlinkat fsync fchmod fchown write",
                                 "the durable writer and reader: each name taken relative to its opened folder, "
                                 "O_NOFOLLOW, made exclusively under an unguessable name, fsynced before it is named"),
    "platform/paths.cpp": ("mkdir chmod", "the account's own folders (ownFolder, makePrivatePath, freshOwnFolder): "
                                          "mode 0700, each level checked to be a real folder of this account"),
    "platform/maildir.cpp": ("QDir::mkpath mkdir renameat2 utimensat",
                             "the maildir: its root and its real folders, Maildir::markHanding's rename, a delivered "
                             "mail's time set on its own temporary file"),
    "platform/mailreaderclient.cpp": ("socketpair syscall posix_spawn posix_spawn_file_actions_addclosefrom_np "
                                      "posix_spawn_file_actions_adddup2 posix_spawn_file_actions_destroy "
                                      "posix_spawn_file_actions_init posix_spawnattr_destroy posix_spawnattr_init "
                                      "posix_spawnattr_setflags posix_spawnattr_setsigdefault posix_spawnattr_setsigmask",
                                      "the mail reader started by exec; the headers handed to the reader that serves "
                                      "them over a socket pair no other process reaches; a reader's end awaited "
                                      "through its pidfd (pidfd_open, by syscall)"),
    "mailreader/reader.cpp": ("write", "the reader's answer, written to the pipe it was given"),
    "platform/settingsfile.cpp": ("QSettings QLockFile utimensat",
                                  "the account's settings file, changed on a private copy put in place whole, its "
                                  "lock file, and its time set forward after a change"),
    "platform/workbookfiller.cpp": ("QProcess QTemporaryDir unlink",
                                    "the office helper: its process, its profile folder (removed through "
                                    "durable::removeFolder), the pipes of runs that are gone"),
    "platform/zipwriter.cpp": ("zip_open zip_close zip_file_add zip_file_set_encryption",
                               "the sample packages that tavro-make-sample and the bench write"),
    "platform/claimant.cpp": ("QFile::open", "/proc/<pid>/stat and the machine id or boot id, read"),
    "platform/mailtransport.cpp": ("QFile::open", "the system's CA bundle, read"),
    "platform/sendmailtransport.cpp": ("QProcess write dup2", "sendmail started, the mail written into the pipe it reads "
                                                         "(made here, both ends kept)"),
    "platform/dbconnection.cpp": ("QSqlDatabase::open", "a database connection: a SQLite file is made only when the "
                                                        "connection may make it"),
    "datalayer/filehelpers.cpp": ("QDir::mkpath mkdir QFile::setPermissions open fchmod futimens QProcess",
                                  "the shared file helpers: a copy's target folders (subFileCopy, copyFolder, "
                                  "subMakePath), a read-only file made writable before subShellDelete removes it, a "
                                  "copy just made given its source's mode and time (opened O_NOFOLLOW|O_NONBLOCK); "
                                  "the program runner"),
    "datalayer/runlock.cpp": ("QDir::mkpath", "the folder of the run locks"),
    "datalayer/installsettings.cpp": ("QFile::setPermissions", "the installation's settings folder, closed to other "
                                                               "accounts"),
    "datalayer/opendatabases.cpp": ("QFile::setPermissions",
                                    "the private folder and copy of the desktop database, closed to other accounts"),
    "datalayer/xntavro.cpp": ("QProcess", "the back-office program, with its limits, its input, output and error "
                                          "files"),
    "store/mailclient.cpp": ("QFile::open", "the mail client options in the account's user folder, read"),
    "mail/cabexpand.cpp": ("QProcess", "cabextract, with its limits"),
    "intake/packageref.cpp": ("QDir::mkpath", "FAILED/ of the inbound folder, made once a link there is refused"),
    "intake/qvypackage.cpp": ("QDir::rename", "the package opener names its unpacked folder (two names it made)"),
    "mailintake/sheetregistration.cpp": ("QDir::mkpath", "a project folder for a spreadsheet, refused after when a "
                                                         "link stands in its path"),
    "submission/registerdocument.cpp": ("QDir::mkpath", "a project folder, refused before when a link stands in its "
                                                        "path"),
    "tasks/folderbroker.cpp": ("QDir::mkpath", "the broker folder's own subfolders, each checked to be a real folder"),
    "shell/entry.cpp": ("QLockFile", "the program's instance lock"),
    "shell/loginflow.cpp": ("QFile::open", "the account's own configuration files, read and kept to be put back after "
                                           "a login"),
}

# What each source outside the mail reader's library (src/mailreader/, which alone parses a mail)
# may call of VMime: (source, calls, why), one call a line. A call names one overload as the object
# names it, demangled, std::string for the standard string ("vmime::datetime::datetime(int, int, int,
# int, int, int, int)"), so an overload that parses a text is never let in by a listed one that
# builds; or "overload@ourRoutine", allowed only in our routine of that qualified name
# ("tavro::platform::(anonymous namespace)::constructMessage", a lambda's code counted as its
# routine's): an overload that parses its argument (an address, a media type, a field's value, a
# certificate) is listed so, where it is given our own or checked values only. Any other call of
# VMime, anywhere but the reader's library, fails, a parse among them; so does a listed call its
# source no longer makes. Only the libraries VMIME_LIBRARIES name see VMime at all (the build's
# PRIVATE link and its headers read): with static libraries CMake still puts VMime on the final
# link line, so a call compiled anywhere would link.
VMIME_CALLS = [
    ("platform/mimebuild.cpp", """
        vmime::addressList::appendAddress(std::shared_ptr<vmime::address>)
        vmime::body::getPartAt(unsigned long)
        vmime::body::getPartCount() const
        vmime::bodyPart::getBody()
        vmime::bodyPart::getHeader()
        vmime::charset::charset(char const*)
        vmime::charset::charset(std::string const&)
        vmime::charsets::UTF_8
        vmime::component::~component()
        vmime::contentHandler::NO_ENCODING
        vmime::contentTypeField::setCharset(vmime::charset const&)
        vmime::context::operator=(vmime::context const&)
        vmime::context::setInternationalizedEmailSupport(bool)
        vmime::context::~context()
        vmime::datetime::datetime(int, int, int, int, int, int, int)
        vmime::datetime::~datetime()
        vmime::emailAddress::getDomainName() const
        vmime::encoding::encoding(std::string const&)
        vmime::encodingTypes::BASE64
        vmime::fields::CONTENT_TYPE
        vmime::fields::DATE
        vmime::fields::MESSAGE_ID
        vmime::fileAttachment::fileAttachment(std::shared_ptr<vmime::contentHandler>, vmime::word const&, vmime::mediaType const&, vmime::text const&, vmime::encoding const&)
        vmime::generationContext::generationContext(vmime::generationContext const&)
        vmime::generationContext::getDefaultContext()
        vmime::header::appendField(std::shared_ptr<vmime::headerField>)
        vmime::header::findField(std::string const&) const
        vmime::header::getField(std::string const&)
        vmime::headerFieldFactory::getInstance()
        vmime::mailbox::getEmail() const
        vmime::mailbox::mailbox(vmime::emailAddress const&)
        vmime::mailbox::mailbox(vmime::text const&, vmime::emailAddress const&)
        vmime::messageBuilder::appendAttachment(std::shared_ptr<vmime::attachment>)
        vmime::messageBuilder::construct() const
        vmime::messageBuilder::getCopyRecipients()
        vmime::messageBuilder::getRecipients()
        vmime::messageBuilder::getTextPart()
        vmime::messageBuilder::messageBuilder()
        vmime::messageBuilder::setExpeditor(vmime::mailbox const&)
        vmime::messageBuilder::setSubject(vmime::text const&)
        vmime::messageBuilder::~messageBuilder()
        vmime::messageId::messageId(std::string const&, std::string const&)
        vmime::streamContentHandler::streamContentHandler(std::shared_ptr<vmime::utility::inputStream>, unsigned long, vmime::encoding const&)
        vmime::stringContentHandler::stringContentHandler(std::string const&, vmime::encoding const&)
        vmime::text::text()
        vmime::text::text(vmime::word const&)
        vmime::text::~text()
        vmime::word::getBuffer[abi:cxx11]() const
        vmime::word::word(std::string const&, vmime::charset const&)
     """, "a MIME message built of our own parts: names, values and contents set, nothing read back; a charset, "
          "an encoding, a date and a Message-ID each by the overload that takes its parts, not a text to parse"),
    ("platform/mimebuild.cpp",
     "vmime::emailAddress::emailAddress(std::string const&)@tavro::platform::(anonymous namespace)::mailboxOf",
     "parses an address: a recipient's or the profile's, refused before unless plain (wireAddress)"),
    ("platform/mimebuild.cpp",
     "vmime::mediaType::mediaType(std::string const&)@tavro::platform::(anonymous namespace)::constructMessage",
     "parses a media type: one of our own table (attachmentMediaType)"),
    ("platform/mimebuild.cpp",
     "vmime::headerFieldFactory::create(std::string const&, std::string const&)"
     "@tavro::platform::(anonymous namespace)::constructMessage",
     "parses a field's value: the draft's own header lines, their line breaks taken out (headerSafe)"),
    ("platform/mailtransport.cpp", """
        vmime::net::tls::TLSProperties::TLSProperties()
        vmime::net::tls::TLSSession::create(std::shared_ptr<vmime::security::cert::certificateVerifier>, std::shared_ptr<vmime::net::tls::TLSProperties>)
        vmime::object::object()
        vmime::object::~object()
        vmime::security::cert::certificateChain::getAt(unsigned long)
        vmime::security::cert::certificateChain::getCount() const
        vmime::security::cert::defaultCertificateVerifier::defaultCertificateVerifier()
        vmime::security::cert::defaultCertificateVerifier::setX509RootCAs(std::vector<std::shared_ptr<vmime::security::cert::X509Certificate>, std::allocator<std::shared_ptr<vmime::security::cert::X509Certificate> > > const&)
     """, "the SMTP dialogue's TLS over VMime's sockets and its certificate check"),
    ("platform/mailtransport.cpp",
     "vmime::security::cert::X509Certificate::import(unsigned char const*, unsigned long)"
     "@tavro::platform::(anonymous namespace)::parseRoots",
     "parses a certificate (DER): the CA bundle the settings name, no mail"),
    ("platform/mailsocket.cpp", """
        vmime::exception::NO_EXCEPTION
        vmime::exceptions::connection_error::connection_error(std::string const&, vmime::exception const&)
        vmime::exceptions::connection_error::~connection_error()
        vmime::exceptions::operation_timed_out::operation_timed_out(vmime::exception const&)
        vmime::exceptions::operation_timed_out::~operation_timed_out()
        vmime::exceptions::socket_exception::socket_exception(std::string const&, vmime::exception const&)
        vmime::exceptions::socket_exception::~socket_exception()
        vmime::object::object()
        vmime::object::~object()
     """, "VMime's sockets with time limits and held writes"),
    ("platform/mailsocket.h", """
        vmime::object::object()
        vmime::object::~object()
     """, "VMime's sockets with time limits and held writes"),
    ("platform/vmimestreams.h", """
        vmime::object::object()
        vmime::object::~object()
        vmime::utility::stream::getBlockSize()
     """, "VMime's streams over our own devices and sinks"),
    ("platform/mailreaderclient.cpp", """
        vmime::object::~object()
        vmime::utility::bufferedStreamCopy(vmime::utility::inputStream&, vmime::utility::outputStream&)
        vmime::utility::encoder::b64Encoder::b64Encoder()
        vmime::utility::encoder::b64Encoder::decode(vmime::utility::inputStream&, vmime::utility::outputStream&, vmime::utility::progressListener*)
        vmime::utility::encoder::encoder::~encoder()
        vmime::utility::encoder::qpEncoder::decode(vmime::utility::inputStream&, vmime::utility::outputStream&, vmime::utility::progressListener*)
        vmime::utility::encoder::qpEncoder::qpEncoder()
        vmime::utility::seekableInputStreamRegionAdapter::seekableInputStreamRegionAdapter(std::shared_ptr<vmime::utility::seekableInputStream>, unsigned long, unsigned long)
        vmime::utility::stream::getBlockSize()
     """, "an attachment decoded (base64, quoted-printable) from the place the reader found, never parsed"),
]
VMIME_LIBRARIES = ("tavro_platform", "tavro_mailreader", "tavro-mail-reader")
PARSER_FOLDER = "mailreader/"
# How a refused call of VMime is worded: a parse (a routine named parse…, the parsing context,
# the message parser, a text decoded from its header form) is said to be one.
VMIME_PARSE = re.compile(r"(^|::)(parse\w*|messageParser|parsingContext|decodeAndUnfold|parsedMessage)(::|$)")

# A call that names a method by its text through Qt's meta-object system is an upward call no
# include, link or installed callback shows (scripts/installed-callbacks.py): refused everywhere in
# src/. That is any Qt routine given a receiver and a method's name (QTimer::singleShot(0, w,
# "1reject()"), QObject::connect of SIGNAL()/SLOT() texts, QMetaObject::invokeMethod(obj, "name"),
# QMenu::addAction, QDialog::open, … with a QObject* and a char const*), a method looked up by its
# text (QMetaObject::indexOfMethod, …) or a QMetaMethod invoked or connected, and SIGNAL()/SLOT()
# themselves (qFlagLocation). A lower library's routine is called from above through a seam that
# check lists, one of its own by a pointer to the member. TEXT_NOT_A_METHOD names the Qt routines
# whose receiver-and-text form takes no method's name (an image format).
BY_NAME = re.compile(r"^(?:qFlagLocation\("
                     r"|QMetaObject::(?:invokeMethod\w*|indexOf(?:Method|Signal|Slot)|normalizedSignature"
                     r"|checkConnectArgs|connect|disconnect\w*)\("
                     r"|QMetaMethod::invoke\w*\("
                     r"|QObject::(?:connect|disconnect)\([^()]*QMetaMethod const&"
                     r"|QObject::receivers\("
                     r"|Q[\w:]*\((?:[^()]*, )?Q\w+(?: const)?\*, char const\*)")
TEXT_NOT_A_METHOD = {"QImage::save", "QImage::load", "QPixmap::save", "QPixmap::load"}


PREFIXES = ("vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ", "construction vtable for ",
            "non-virtual thunk to ", "virtual thunk to ", "guard variable for ")


def demangle(names):
    names = sorted(names)
    shown = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                           text=True).stdout.splitlines() if names else []
    return dict(zip(names, shown))


def scope_and_name(shown):
    """(class or namespace, routine) of a demangled name: ("QFile", "copy"), ("", "openat"),
    ("QObject", "") for a vtable, type information or other data of a class."""
    data = False
    for prefix in PREFIXES:
        if shown.startswith(prefix):
            shown, data = shown[len(prefix):], not prefix.endswith("thunk to ")
    # An operator's own signs are no template's brackets: kept aside while those are dropped.
    operators = []

    def aside(m):
        sign = m.group(1)
        operators.append("operator" + ("_" if sign[0].isalpha() else "") + sign)
        return f"\x00{len(operators) - 1}\x00"

    text = re.sub(r"operator\s*(<<=|>>=|<<|>>|<=>|<=|>=|->\*|->|<|>|\(\)|\[\]|new\[\]|delete\[\]|new|delete|"
                  r"[^\w\s(]+)", aside, shown)
    depth, plain = 0, []
    for c in text:
        depth += c == "<"
        if depth == 0:
            plain.append(c)
        depth -= c == ">" and depth > 0
    plain = "".join(plain)
    depth, cut = 0, len(plain)
    for i, c in enumerate(plain):
        if c == "(":
            if depth == 0:
                cut = i
                break
            depth += 1
        elif c == ")":
            depth -= 1
    name = plain[:cut].strip().split(" ")[-1]
    name = re.sub(r"\x00(\d+)\x00", lambda m: operators[int(m.group(1))], name)
    parts = name.split("::")
    if data:
        return name, ""
    return "::".join(parts[:-1]), parts[-1]


def objects(build, layers):
    """The objects compiled from src/: those of the libraries and of the two programs of src/."""
    owners = "|".join([f"tavro_{lib}" for lib in layers.order] + ["tavro-server", "tavro-mail-reader"])
    pattern = re.compile(rf"(?:^|/)CMakeFiles/({owners})\.dir/")
    found = []
    for here, _, files in os.walk(build / "CMakeFiles"):
        for name in files:
            path = Path(here) / name
            if name.endswith(".o") and pattern.search(path.relative_to(build).as_posix()):
                found.append(path)
    return sorted(found)


class ObjectFile:
    """What one relocatable object (ELF64, little-endian) defines and uses: its undefined symbols,
    the symbols each section defines, and each relocation of its code and data (section, offset,
    symbol)."""

    def __init__(self, path):
        self.path = path
        data = path.read_bytes()
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1 or struct.unpack_from("<H", data, 0x12)[0] != 62:
            sys.exit(f"{path} is no x86-64 ELF object, which the check reads")
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
        first = struct.unpack_from("<IIQQQQIIQQ", data, shoff)
        shnum = shnum or first[5]  # more sections than the header holds: the count is in section 0
        shstrndx = first[6] if shstrndx == 0xFFFF else shstrndx
        headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
        names_at = headers[shstrndx][4]

        def text(offset):
            return data[offset:data.index(b"\0", offset)].decode("utf-8", "replace")

        self.data, self.headers = data, headers
        self.sections = [text(names_at + h[0]) for h in headers]
        symtab = next(i for i, h in enumerate(headers) if h[1] == 2)  # SHT_SYMTAB
        _, _, _, _, offset, size, link, _, _, entsize = headers[symtab]
        strings = headers[link][4]
        extended = next((h[4] for h in headers if h[1] == 18 and h[6] == symtab), None)  # SHT_SYMTAB_SHNDX
        self.symbols, self.symbol_sections, self.symbol_values = [], [], []
        self.undefined, self.defined = set(), set()
        self.in_section = {}  # section name: the symbols defined in it (a constructor's aliases among them)
        for i in range(size // entsize):
            name, info, _, shndx, value, _ = struct.unpack_from("<IBBHQQ", data, offset + i * entsize)
            if shndx == 0xFFFF and extended is not None:  # SHN_XINDEX: the index is in the extended table
                shndx, = struct.unpack_from("<I", data, extended + 4 * i)
            elif 0xFF00 <= shndx:
                shndx = -1  # absolute, common: in no section
            kind = info & 0xF
            symbol = text(strings + name) if name else (self.sections[shndx] if kind == 3 and shndx > 0 else "")
            self.symbols.append(symbol)
            self.symbol_sections.append(shndx)
            self.symbol_values.append(value)
            if shndx == 0 and symbol:
                self.undefined.add(symbol)
            elif shndx > 0 and symbol and kind != 3:
                self.defined.add(symbol)
                self.in_section.setdefault(self.sections[shndx], []).append(symbol)
        self.relocations = []
        for h in headers:
            if h[1] != 4:  # SHT_RELA
                continue
            target = self.sections[h[7]]
            if not target.startswith((".text", ".data", ".rodata")):
                continue
            for i in range(h[5] // h[9]):
                offset, info, _ = struct.unpack_from("<QQq", data, h[4] + i * h[9])
                self.relocations.append((target, offset, self.symbols[info >> 32]))
        self.by_symbol = {}
        for section, offset, symbol in self.relocations:
            self.by_symbol.setdefault(symbol, []).append((section, offset))
        self.shown = {}  # (section, offset) -> "file:line"

    def users(self, symbol):
        """(section, offset) of each place of the object that refers to symbol."""
        return self.by_symbol.get(symbol, [])

    def users_of_section(self, section):
        """(section, offset) of each place of the object that refers to a routine of section."""
        return [site for symbol in self.in_section.get(section, []) + [section] for site in self.users(symbol)]

    def places(self, sites):
        """{site: "file:line"} of code places, by the debug information's line table; a place in
        data gives its section."""
        if not hasattr(self, "lines"):
            self.lines = read_line_table(self)
        found = {}
        for section, offset in sites:
            rows = self.lines.get(section)
            if not rows:
                found[(section, offset)] = f"?{section}"
                continue
            at = bisect.bisect_right(rows, (offset, "\uffff", 1 << 62)) - 1
            found[(section, offset)] = f"{rows[at][1]}:{rows[at][2]}" if at >= 0 else f"?{section}"
        return found


def uleb(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def sleb(data, at):
    value, start = uleb(data, at)
    bits = 7 * (start - at)
    return (value - (1 << bits) if value & (1 << (bits - 1)) else value), start


def read_line_table(obj):
    """{section name: sorted [(offset, file, line)]} from the object's DWARF 5 line tables: each
    sequence's addresses are relocated against the section it describes (.rela.debug_line)."""
    names = obj.sections
    index = {n: i for i, n in enumerate(names)}
    if ".debug_line" not in index:
        sys.exit(f"{obj.path} carries no line table: build it with debug information (a Debug build)")
    header = obj.headers[index[".debug_line"]]
    line = bytearray(obj.data[header[4]:header[4] + header[5]])
    strings = {}
    for name in (".debug_line_str", ".debug_str"):
        if name in index:
            h = obj.headers[index[name]]
            strings[name] = obj.data[h[4]:h[4] + h[5]]
    address_section = {}  # offset in .debug_line of a DW_LNE_set_address operand: its section
    for h in obj.headers:
        if h[1] != 4 or names[h[7]] != ".debug_line":
            continue
        for i in range(h[5] // h[9]):
            offset, info, addend = struct.unpack_from("<QQq", obj.data, h[4] + i * h[9])
            symbol, kind = info >> 32, info & 0xFFFFFFFF
            value = obj.symbol_values[symbol] + addend
            if kind == 1:  # R_X86_64_64: an address in a section
                struct.pack_into("<Q", line, offset, value)
                address_section[offset] = names[obj.symbol_sections[symbol]] if obj.symbol_sections[symbol] > 0 else ""
            elif kind == 10:  # R_X86_64_32: an offset into a string section
                struct.pack_into("<I", line, offset, value & 0xFFFFFFFF)
    rows = {}
    at = 0
    while at < len(line):
        unit_length, version = struct.unpack_from("<IH", line, at)
        end = at + 4 + unit_length
        if version != 5:
            sys.exit(f"{obj.path}: a line table of DWARF version {version}; the check reads version 5 (GCC's default)")
        address_size = line[at + 6]
        header_length, = struct.unpack_from("<I", line, at + 8)
        program = at + 12 + header_length
        min_inst, _, _, line_base, line_range, opcode_base = struct.unpack_from("<BBBbBB", line, at + 12)
        lengths = line[at + 18:at + 18 + opcode_base - 1]
        cursor = at + 18 + opcode_base - 1
        tables = []
        for _ in range(2):  # the directories, then the files
            count = line[cursor]
            cursor += 1
            formats = []
            for _ in range(count):
                kind, cursor = uleb(line, cursor)
                form, cursor = uleb(line, cursor)
                formats.append((kind, form))
            entries, cursor = uleb(line, cursor)
            table = []
            for _ in range(entries):
                entry = {}
                for kind, form in formats:
                    value, cursor = read_form(line, cursor, form, strings)
                    entry[kind] = value
                table.append(entry)
            tables.append(table)
        directories = [d.get(1, "") for d in tables[0]]
        files = []
        for f in tables[1]:
            name = f.get(1, "")
            folder = directories[f.get(2, 0)] if f.get(2, 0) < len(directories) else ""
            if folder and not folder.startswith("/"):
                folder = os.path.join(directories[0], folder)
            files.append(name if name.startswith("/") else os.path.join(folder, name))
        run_program(line, program, end, files, (min_inst, line_base, line_range, opcode_base, lengths),
                    address_size, address_section, rows)
        at = end
    return {section: sorted(found) for section, found in rows.items()}


def read_form(data, at, form, strings):
    if form == 0x08:  # DW_FORM_string
        end = data.index(0, at)
        return data[at:end].decode("utf-8", "replace"), end + 1
    if form in (0x1F, 0x0E):  # DW_FORM_line_strp, DW_FORM_strp
        offset, = struct.unpack_from("<I", data, at)
        table = strings[".debug_line_str" if form == 0x1F else ".debug_str"]
        return table[offset:table.index(b"\0", offset)].decode("utf-8", "replace"), at + 4
    if form == 0x0F:  # DW_FORM_udata
        return uleb(data, at)
    sizes = {0x0B: 1, 0x05: 2, 0x06: 4, 0x07: 8, 0x1E: 16}
    if form in sizes:
        return None, at + sizes[form]
    if form == 0x09:  # DW_FORM_block
        size, at = uleb(data, at)
        return None, at + size
    sys.exit(f"a line table entry of form {form:#x}, which the check does not read")


def run_program(data, at, end, files, params, address_size, address_section, rows):
    """Runs one line number program, adding (offset, file, line) rows to rows by section."""
    min_inst, line_base, line_range, opcode_base, lengths = params
    address, file, number, section = 0, 1, 1, ""

    def emit():
        if section:
            rows.setdefault(section, []).append((address, files[file] if file < len(files) else "?", number))

    while at < end:
        opcode = data[at]
        at += 1
        if opcode >= opcode_base:
            adjusted = opcode - opcode_base
            address += (adjusted // line_range) * min_inst
            number += line_base + adjusted % line_range
            emit()
        elif opcode == 0:
            size, at = uleb(data, at)
            sub = data[at]
            if sub == 1:  # DW_LNE_end_sequence
                address, file, number, section = 0, 1, 1, ""
            elif sub == 2:  # DW_LNE_set_address
                address = int.from_bytes(data[at + 1:at + 1 + address_size], "little")
                section = address_section.get(at + 1, "")
            at += size
        elif opcode == 1:  # DW_LNS_copy
            emit()
        elif opcode == 2:
            step, at = uleb(data, at)
            address += step * min_inst
        elif opcode == 3:
            step, at = sleb(data, at)
            number += step
        elif opcode == 4:
            file, at = uleb(data, at)
        elif opcode == 8:
            address += ((255 - opcode_base) // line_range) * min_inst
        elif opcode == 9:
            address += struct.unpack_from("<H", data, at)[0]
            at += 2
        else:
            for _ in range(lengths[opcode - 1]):
                _, at = uleb(data, at)


def ours(place, root):
    """The file of ROOT (relative) a place "file:line" stands in, or None."""
    file = place.rsplit(":", 1)[0]
    if file.startswith("?"):
        return None
    path = Path(os.path.realpath(file))  # a header named through an include root: its own path
    return path.relative_to(root).as_posix() if path.is_relative_to(root) else None


def charged_places(obj, symbol, root):
    """[(file of ROOT or None, "file:line", section)] where the object's own code uses symbol: directly, or
    through the copies of outside templates and inline routines compiled into it and the data that
    names it (a vtable), charged to the places of ours that use them. Each routine is a section of
    its own (-ffunction-sections), so every use of one is a relocation."""
    found, seen = [], set()
    sites = obj.users(symbol)
    while sites:
        shown = obj.places(sites)
        above = []
        for section, offset in sites:
            place = shown[(section, offset)]
            file = ours(place, root)
            callers = [] if file else [s for s in obj.users_of_section(section) if s[0] != section]
            if file or not callers:
                found.append((file, place, section))
            elif section not in seen:
                seen.add(section)
                above += callers
        sites = above
    return found


def key(scope, name):
    return f"{scope}::{name}" if scope else name


def allowed_anywhere(scope, name):
    return scope in ANYWHERE or key(scope, name) in ANYWHERE


def allowed_in(scope, name):
    """The files of src/ FILES allows the call in, and the entry of their lists that allows it."""
    found = {}
    for file, (calls, _) in FILES.items():
        for entry in (key(scope, name), scope):
            if entry and entry in calls.split():
                found[file] = entry
                break
    return found


def judge(obj, outside, shown, root):
    """(file, place, symbol, scope, name) of each call the object makes out of the project that
    ANYWHERE does not allow, charged to the places of ours that make it; a call naming a method by
    its text is by_name_calls' (no list allows it)."""
    needed = [s for s in sorted(obj.undefined & outside)
              if not allowed_anywhere(*scope_and_name(shown[s])) and not names_a_method(shown[s])]
    obj.places([site for s in needed for site in obj.users(s)])  # one look-up a section
    found = []
    for symbol in needed:
        scope, name = scope_and_name(shown[symbol])
        found += [(file, place, symbol, scope, name) for file, place, _ in charged_places(obj, symbol, root)]
    return found


def refusal(where, call, scope, name):
    """What a call not allowed where it stands fails with, saying what to do."""
    allowed = allowed_in(scope, name)
    if allowed:
        return (f"{where}: calls {call}, which reaches the file system or starts a program; only "
                f"{', '.join('src/' + f for f in sorted(allowed))} may (scripts/file-calls.py FILES). Write files through "
                f"platform/durablefile (durable::writeNew, copyNew, place, remove, …) and make folders with "
                f"platform/paths.h; or, if this place must make the call itself, add it to FILES with why")
    return (f"{where}: calls {call} out of the project, which scripts/file-calls.py does not list. A file is written, "
            f"copied, linked or removed through platform/durablefile (durable::writeNew, copyNew, place, remove, …); "
            f"if this call touches no file and starts no program, add it to ANYWHERE (a whole class only when none of "
            f"its routines does); if it must, add it to FILES for this source with why")


def vmime_uses(obj, outside, shown, root):
    """(file, place, symbol, section) of each call of VMime the object makes, charged to the places
    of ours that make it, with the routine (section) that makes it. In an object of a library that
    may use VMime, its data (type information, a vtable: named by other classes' data, which the
    standard templates name in turn) and the copies of its inline routines that nothing of ours
    calls are not charged: what uses them can't be told by a place. In any other object they are,
    and its reading of VMime's headers fails anyway."""
    found = []
    allowed = any(f"/{library}.dir/" in obj.path.as_posix() for library in VMIME_LIBRARIES)
    for symbol in sorted(obj.undefined & outside):
        scope, name = scope_and_name(shown[symbol])
        if not (scope == "vmime" or scope.startswith("vmime::")) or (allowed and not name):
            continue
        found += [(file, place, symbol, section) for file, place, section in charged_places(obj, symbol, root)
                  if file or not allowed]
    return found


def routine_of(section, routines):
    """The qualified name of our routine a code section holds
    ("tavro::platform::(anonymous namespace)::mailboxOf"), or of the routine a lambda of it stands
    in."""
    mangled = section[len(".text."):] if section.startswith(".text.") else section
    text = re.sub(r"::\{lambda\(.*$", "", routines.get(mangled, mangled))
    scope, name = scope_and_name(text.replace("(anonymous namespace)", "{anonymous}"))
    return key(scope, name).replace("{anonymous}", "(anonymous namespace)")


STD_STRING = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"


def overload(shown):
    """A demangled symbol as VMIME_CALLS names it: std::string for the standard string."""
    return shown.replace(STD_STRING, "std::string")


def vmime_entries(calls):
    """The entries of a VMIME_CALLS row: one a line."""
    return [line.strip() for line in calls.splitlines() if line.strip()]


def vmime_refusals(uses, shown):
    """What each use of VMime that VMIME_CALLS does not allow where it stands fails with, and the
    entries of VMIME_CALLS in use."""
    problems, used = set(), set()
    routines = demangle({section[len(".text."):] for *_, section in uses if section.startswith(".text.")})
    for file, place, symbol, section in uses:
        call = overload(shown[symbol])
        where = f"{file}:{place.rsplit(':', 1)[-1]}" if file else place
        rel = file[4:] if file and file.startswith("src/") else None
        if rel and rel.startswith(PARSER_FOLDER):
            continue
        scope, name = scope_and_name(call)
        routine = routine_of(section, routines)
        entries = {(source, entry) for source, calls, _ in VMIME_CALLS if source == rel
                   for entry in vmime_entries(calls)}
        fits = [(source, entry) for source, entry in entries if entry in (call, f"{call}@{routine}")]
        if fits:
            used.update(fits)
            continue
        kind = "a MIME parse" if VMIME_PARSE.search(f"{scope}::{name}") else "a call of VMime"
        bound = sorted(entry for source, entry in entries if entry.startswith(f"{call}@"))
        problems.add(f"{where}: calls {call} ({kind}) in {routine or section}, which scripts/file-calls.py VMIME_CALLS "
                     f"does not allow there{' (only ' + ', '.join(bound) + ')' if bound else ''}: only the mail "
                     f"reader's library (src/{PARSER_FOLDER}) parses a mail; the server has one read by the reader "
                     f"apart (platform/mailreaderclient.h) or scans a header of its own (platform/mimemessage.h), "
                     f"and builds, sends and decodes by the overloads listed, each with why")
    return problems, used


def names_a_method(shown):
    """Whether a demangled symbol is a call naming a method by its text (BY_NAME)."""
    return bool(BY_NAME.search(shown)) and key(*scope_and_name(shown)) not in TEXT_NOT_A_METHOD


def by_name_calls(obj, outside, shown, root):
    """What each call naming a method by its text through Qt's meta-object system the object makes
    fails with."""
    problems = set()
    for symbol in sorted(obj.undefined & outside):
        if not names_a_method(shown[symbol]):
            continue
        for file, place, _ in charged_places(obj, symbol, root):
            where = f"{file}:{place.rsplit(':', 1)[-1]}" if file else place
            problems.add(f"{where}: calls {shown[symbol]}, a call naming a method by its text through Qt's "
                         f"meta-object system, which no layering check sees: call a routine of a lower library "
                         f"through a seam (scripts/installed-callbacks.py), a routine of its own by a pointer to "
                         f"the member")
    return problems


def vmime_headers_read(build, paths):
    """What each object of a library that may not use VMime read of VMime's headers (the build's
    dependency log)."""
    owner = re.compile(r"(?:^|/)CMakeFiles/([^/]+)\.dir/")
    problems = set()
    wanted = {p.relative_to(build).as_posix() for p in paths
              if (m := owner.search(p.relative_to(build).as_posix())) and m.group(1) not in VMIME_LIBRARIES}
    if not wanted:
        return problems
    log = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], check=True, capture_output=True,
                         text=True).stdout
    current = None
    for line in log.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":", 1)[0]
            current = current if current in wanted else None
        elif current and "/vmime/" in line:
            problems.add(f"{current} reads VMime's header {line.strip()}: no library but the platform and the mail "
                         f"reader's sees VMime (a header of the platform with a VMime type is the platform's own)")
            current = None
    return problems


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    root, build = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    if "--lists" in argv:
        lists = {}
        exec(Path(argv[argv.index("--lists") + 1]).read_text(), lists)
        ANYWHERE.clear()
        ANYWHERE.update(lists["ANYWHERE"])
        FILES.clear()
        FILES.update(lists["FILES"])
        VMIME_CALLS[:] = lists.get("VMIME_CALLS", [])
    layers = layering.read(root)
    paths = objects(build, layers)
    if not paths:
        sys.exit(f"{build} holds no object compiled from src/: build it first")
    workers = min(4, os.cpu_count() or 1)
    with ThreadPoolExecutor(max_workers=workers) as pool:
        objs = list(pool.map(ObjectFile, paths))
    if not any(s.startswith(".text.") for o in objs for s in o.in_section):
        sys.exit(f"the objects of {build} keep their routines in one section: build them with -ffunction-sections "
                 f"(CMakeLists.txt)")
    outside = set().union(*(o.undefined for o in objs)) - set().union(*(o.defined for o in objs))
    shown = demangle(outside)
    with ThreadPoolExecutor(max_workers=workers) as pool:
        charged = [c for found in pool.map(lambda o: judge(o, outside, shown, root), objs) for c in found]
    with ThreadPoolExecutor(max_workers=workers) as pool:
        uses = [u for found in pool.map(lambda o: vmime_uses(o, outside, shown, root), objs) for u in found]
    with ThreadPoolExecutor(max_workers=workers) as pool:
        named = set().union(*pool.map(lambda o: by_name_calls(o, outside, shown, root), objs))
    problems, vmime_used = vmime_refusals(uses, shown)
    problems |= vmime_headers_read(build, paths) | named
    for source, calls, _ in VMIME_CALLS:
        for entry in vmime_entries(calls):
            if (source, entry) not in vmime_used:
                problems.add(f"src/{source} is allowed {entry} (scripts/file-calls.py VMIME_CALLS) but no longer "
                             f"calls it there: take it off the list")
    elsewhere = sorted({path for file, place, *_ in charged if not file and "/src/" in (path := place.rsplit(":", 1)[0])
                        and (root / "src" / path.split("/src/", 1)[1]).is_file()})
    if elsewhere:
        sys.exit(f"the objects' line tables name {elsewhere[0]} and {len(elsewhere) - 1} other files of src/ outside "
                 f"{root}: objects a compiler cache made for another checkout carry its paths. Build this checkout's "
                 f"objects without that cache (CCACHE_DISABLE=1), or read that checkout with them")
    unlisted, used = {}, set()
    for file, place, symbol, scope, name in charged:
        allowed = allowed_in(scope, name)
        if file and file.startswith("src/") and file[4:] in allowed:
            used.add((file[4:], allowed[file[4:]]))
            continue
        unlisted.setdefault(shown[symbol], set()).add(file or place)
        where = f"{file}:{place.rsplit(':', 1)[-1]}" if file else place
        problems.add(refusal(where, shown[symbol], scope, name))
    if "--list" in argv:
        for call, where in sorted(unlisted.items()):
            print(f"{call}\t{' '.join(sorted(where))}")
        return 0
    for file, (calls, _) in sorted(FILES.items()):
        for call in calls.split():
            if (file, call) not in used:
                problems.add(f"src/{file} is allowed {call} (scripts/file-calls.py FILES) but no longer calls it: take it "
                             f"off the list")
    for problem in sorted(problems):
        print(problem)
    if problems:
        return 1
    print(f"file-calls: the {len(objs)} objects of src/ reach the file system and start programs only where "
          f"scripts/file-calls.py lists ({len(used)} calls in {len({f for f, _ in used})} files)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
