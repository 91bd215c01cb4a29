<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Command</name>
    <message>
        <source>Cannot start &quot;%1&quot;: %2</source>
        <translation>Не удаётся запустить «%1»: %2</translation>
    </message>
</context>
<context>
    <name>Error</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>Hint</name>
    <message>
        <source>No areas are watched. Right-click for Options.</source>
        <translation>Нет отслеживаемых областей. Настройки — по щелчку правой кнопкой.</translation>
    </message>
    <message>
        <source>No new messages.</source>
        <translation>Нет новых сообщений.</translation>
    </message>
    <message numerus="yes">
        <source>Total %n new message(s), %1 to you (seen).</source>
        <translation>
            <numerusform>Всего %n новое сообщение, %1 вам (просмотрено).</numerusform>
            <numerusform>Всего %n новых сообщения, %1 вам (просмотрено).</numerusform>
            <numerusform>Всего %n новых сообщений, %1 вам (просмотрено).</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Total %n new message(s), %1 to you.</source>
        <translation>
            <numerusform>Всего %n новое сообщение, %1 вам.</numerusform>
            <numerusform>Всего %n новых сообщения, %1 вам.</numerusform>
            <numerusform>Всего %n новых сообщений, %1 вам.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Total %n new message(s) (seen).</source>
        <translation>
            <numerusform>Всего %n новое сообщение (просмотрено).</numerusform>
            <numerusform>Всего %n новых сообщения (просмотрено).</numerusform>
            <numerusform>Всего %n новых сообщений (просмотрено).</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Total %n new message(s).</source>
        <translation>
            <numerusform>Всего %n новое сообщение.</numerusform>
            <numerusform>Всего %n новых сообщения.</numerusform>
            <numerusform>Всего %n новых сообщений.</numerusform>
        </translation>
    </message>
    <message>
        <source>1 area could not be read.</source>
        <translation>1 область не удалось прочитать.</translation>
    </message>
    <message numerus="yes">
        <source>%n areas could not be read.</source>
        <translation>
            <numerusform>%n область не удалось прочитать.</numerusform>
            <numerusform>%n области не удалось прочитать.</numerusform>
            <numerusform>%n областей не удалось прочитать.</numerusform>
        </translation>
    </message>
    <message>
        <source>Click for details.</source>
        <translation>Подробности — по щелчку.</translation>
    </message>
    <message>
        <source>Scanning areas...</source>
        <translation>Проверка областей...</translation>
    </message>
    <message>
        <source>Zeb is busy right now.</source>
        <translation>Zeb сейчас занят.</translation>
    </message>
    <message>
        <source> and more</source>
        <translation> и другие</translation>
    </message>
    <message>
        <source>1 area not watched: %1 line %2.</source>
        <translation>1 область не отслеживается: %1, строка %2.</translation>
    </message>
    <message numerus="yes">
        <source>%n areas not watched: %1 lines %2.</source>
        <translation>
            <numerusform>%n область не отслеживается: %1, строки %2.</numerusform>
            <numerusform>%n области не отслеживаются: %1, строки %2.</numerusform>
            <numerusform>%n областей не отслеживаются: %1, строки %2.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Notification</name>
    <message>
        <source>1 new message to you</source>
        <translation>1 новое сообщение вам</translation>
    </message>
    <message numerus="yes">
        <source>%n new messages to you</source>
        <translation>
            <numerusform>%n новое сообщение вам</numerusform>
            <numerusform>%n новых сообщения вам</numerusform>
            <numerusform>%n новых сообщений вам</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n new message(s)</source>
        <translation>
            <numerusform>%n новое сообщение</numerusform>
            <numerusform>%n новых сообщения</numerusform>
            <numerusform>%n новых сообщений</numerusform>
        </translation>
    </message>
    <message>
        <source>From %1: %2</source>
        <translation>От %1: %2</translation>
    </message>
    <message numerus="yes">
        <source>and %n more areas</source>
        <translation>
            <numerusform>и ещё %n область</numerusform>
            <numerusform>и ещё %n области</numerusform>
            <numerusform>и ещё %n областей</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>и ещё %n</numerusform>
            <numerusform>и ещё %n</numerusform>
            <numerusform>и ещё %n</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n new in all</source>
        <translation>
            <numerusform>, всего %n новое</numerusform>
            <numerusform>, всего %n новых</numerusform>
            <numerusform>, всего %n новых</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Popup</name>
    <message>
        <source>%1: error</source>
        <translation>%1: ошибка</translation>
    </message>
    <message>
        <source>%1: exception</source>
        <translation>%1: сбой</translation>
    </message>
    <message numerus="yes">
        <source>%1: %n new, %2 to you</source>
        <translation>
            <numerusform>%1: %n новое, %2 вам</numerusform>
            <numerusform>%1: %n новых, %2 вам</numerusform>
            <numerusform>%1: %n новых, %2 вам</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1: %n new</source>
        <translation>
            <numerusform>%1: %n новое</numerusform>
            <numerusform>%1: %n новых</numerusform>
            <numerusform>%1: %n новых</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: busy</source>
        <translation>%1: занята</translation>
    </message>
    <message>
        <source>%1: no base yet</source>
        <translation>%1: базы ещё нет</translation>
    </message>
</context>
<context>
    <name>Start</name>
    <message>
        <source>Zeb is already running in %1.</source>
        <translation>Zeb уже запущен в %1.</translation>
    </message>
    <message>
        <source>The %1 in %2 is a symbolic link to %3, which does not exist. Add the areas to watch, or import them from your tosser&apos;s configuration; Zeb saves them in %3 and keeps the link.</source>
        <translation>Файл %1 в %2 — символическая ссылка на %3, которого нет. Добавьте области для отслеживания или импортируйте их из конфигурации вашего тоссера; Zeb сохранит их в %3 и оставит ссылку.</translation>
    </message>
    <message>
        <source>Zeb cannot read %1: %2. Zeb does not write over it: until it is mended or moved away, the areas listed in the Options dialog are not saved.</source>
        <translation>Zeb не может прочитать %1: %2. Zeb не перезаписывает этот файл: пока его не исправят или не уберут, области из окна настроек не сохраняются.</translation>
    </message>
    <message>
        <source>There is no %1 in %2. Add the areas to watch, or import them from your tosser&apos;s configuration; Zeb saves them in %3.</source>
        <translation>В %2 нет файла %1. Добавьте области для отслеживания или импортируйте их из конфигурации вашего тоссера; Zeb сохранит их в %3.</translation>
    </message>
</context>
<context>
    <name>TAreaEditor</name>
    <message>
        <source>Jam message base (*.JDT)</source>
        <translation>База сообщений Jam (*.JDT)</translation>
    </message>
    <message>
        <source>Browse for Jam message base</source>
        <translation>Выбор базы сообщений Jam</translation>
    </message>
    <message>
        <source>Fido/Opus message base (*.MSG)</source>
        <translation>База сообщений Fido/Opus (*.MSG)</translation>
    </message>
    <message>
        <source>Browse for Fido/Opus message base</source>
        <translation>Выбор базы сообщений Fido/Opus</translation>
    </message>
    <message>
        <source>Squish message base (*.SQD)</source>
        <translation>База сообщений Squish (*.SQD)</translation>
    </message>
    <message>
        <source>Browse for Squish message base</source>
        <translation>Выбор базы сообщений Squish</translation>
    </message>
    <message>
        <source>File not found.</source>
        <translation>Файл не найден.</translation>
    </message>
    <message>
        <source>Area</source>
        <translation>Область</translation>
    </message>
    <message>
        <source>Echotag:</source>
        <translation>Эхотег:</translation>
    </message>
    <message>
        <source>Echotag</source>
        <translation>Эхотег</translation>
    </message>
    <message>
        <source> Messagebase type: </source>
        <translation> Тип базы: </translation>
    </message>
    <message>
        <source>Messagebase type</source>
        <translation>Тип базы</translation>
    </message>
    <message>
        <source>&amp;Squish</source>
        <translation>&amp;Squish</translation>
    </message>
    <message>
        <source>&amp;Jam</source>
        <translation>&amp;Jam</translation>
    </message>
    <message>
        <source>&amp;MSG</source>
        <translation>&amp;MSG</translation>
    </message>
    <message>
        <source> Path: </source>
        <translation> Путь: </translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Путь</translation>
    </message>
    <message>
        <source>&amp;Browse...</source>
        <translation>О&amp;бзор...</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Обзор...</translation>
    </message>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;ОК</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>You must specify the echotag.</source>
        <translation>Укажите эхотег.</translation>
    </message>
    <message>
        <source>You must specify a pathname.</source>
        <translation>Укажите путь.</translation>
    </message>
    <message>
        <source>The echotag is %1 bytes long; zeb.ctl takes at most %2 bytes of it.</source>
        <translation>Эхотег занимает %1 байт; zeb.ctl принимает не более %2 байт.</translation>
    </message>
    <message>
        <source>The pathname is %1 bytes long; zeb.ctl takes at most %2 bytes of it.</source>
        <translation>Путь занимает %1 байт; zeb.ctl принимает не более %2 байт.</translation>
    </message>
</context>
<context>
    <name>TDispatcher</name>
    <message>
        <source>&amp;Options...</source>
        <translation>&amp;Настройки...</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Выход</translation>
    </message>
    <message>
        <source>&amp;Read mail</source>
        <translation>&amp;Читать почту</translation>
    </message>
    <message>
        <source>Mark all as &amp;seen</source>
        <translation>Отметить всё как &amp;просмотренное</translation>
    </message>
</context>
<context>
    <name>TNotifier</name>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Read mail</source>
        <translation>Читать почту</translation>
    </message>
</context>
<context>
    <name>TOptionsForm</name>
    <message>
        <source>Zeb 1.0, the echomail watcher: click here to read about FidoNet</source>
        <translation>Zeb 1.0, наблюдатель за эхопочтой: щёлкните, чтобы узнать о FidoNet</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>&amp;Watching for areas:</source>
        <translation>Отслеживаемые о&amp;бласти:</translation>
    </message>
    <message>
        <source>Watching for areas:</source>
        <translation>Отслеживаемые области:</translation>
    </message>
    <message>
        <source>&amp;Add...</source>
        <translation>&amp;Добавить...</translation>
    </message>
    <message>
        <source>&amp;Edit...</source>
        <translation>&amp;Изменить...</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Удалить</translation>
    </message>
    <message>
        <source>&amp;Import...</source>
        <translation>Им&amp;порт...</translation>
    </message>
    <message>
        <source>&amp;Checking interval:</source>
        <translation>Интер&amp;вал проверки:</translation>
    </message>
    <message>
        <source>Checking interval:</source>
        <translation>Интервал проверки:</translation>
    </message>
    <message>
        <source>Popup box:</source>
        <translation>Всплывающее окно:</translation>
    </message>
    <message>
        <source>Popup box width</source>
        <translation>Ширина всплывающего окна</translation>
    </message>
    <message>
        <source>Popup box height</source>
        <translation>Высота всплывающего окна</translation>
    </message>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;ОК</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 мин</translation>
    </message>
    <message>
        <source>%1 sec</source>
        <translation>%1 с</translation>
    </message>
    <message>
        <source>width: %1pix</source>
        <translation>шир. %1 пкс</translation>
    </message>
    <message>
        <source>height: %1pix</source>
        <translation>выс. %1 пкс</translation>
    </message>
    <message numerus="yes">
        <source>%n areas found: %1 new</source>
        <translation>
            <numerusform>Найдена %n область, новых: %1</numerusform>
            <numerusform>Найдено %n области, новых: %1</numerusform>
            <numerusform>Найдено %n областей, новых: %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source> (%n not created by the tosser yet)</source>
        <translation>
            <numerusform> (%n ещё не создана тоссером)</numerusform>
            <numerusform> (%n ещё не созданы тоссером)</numerusform>
            <numerusform> (%n ещё не созданы тоссером)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n already watched</source>
        <translation>
            <numerusform>, %n уже отслеживается</numerusform>
            <numerusform>, %n уже отслеживаются</numerusform>
            <numerusform>, %n уже отслеживаются</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n not watched: %1</source>
        <translation>
            <numerusform>, %n не будет отслеживаться: %1</numerusform>
            <numerusform>, %n не будут отслеживаться: %1</numerusform>
            <numerusform>, %n не будут отслеживаться: %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>. Add the %n new areas?</source>
        <translation>
            <numerusform>. Добавить %n новую область?</numerusform>
            <numerusform>. Добавить %n новые области?</numerusform>
            <numerusform>. Добавить %n новых областей?</numerusform>
        </translation>
    </message>
    <message>
        <source>Import areas</source>
        <translation>Импорт областей</translation>
    </message>
    <message>
        <source>cannot import %1: %2</source>
        <translation>не удаётся импортировать %1: %2</translation>
    </message>
    <message>
        <source>%1 read as %2; relative paths count from %3.
</source>
        <translation>%1 прочитан как %2; относительные пути отсчитываются от %3.
</translation>
    </message>
    <message>
        <source>UserName %1 will be taken from the sysop line.
</source>
        <translation>UserName %1 будет взят из строки сисопа.
</translation>
    </message>
    <message numerus="yes">
        <source>The tosser refuses %n line(s) of it:
</source>
        <translation>
            <numerusform>Тоссер отвергает %n строку в нём:
</numerusform>
            <numerusform>Тоссер отвергает %n строки в нём:
</numerusform>
            <numerusform>Тоссер отвергает %n строк в нём:
</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation>%1 ч</translation>
    </message>
</context>
<context>
    <name>TScrollPanel</name>
    <message>
        <source>New messages</source>
        <translation>Новые сообщения</translation>
    </message>
</context>
<context>
    <name>TShower</name>
    <message>
        <source>No new messages.</source>
        <translation>Нет новых сообщений.</translation>
    </message>
    <message>
        <source>1 area could not be read: %1</source>
        <translation>1 область не удалось прочитать: %1</translation>
    </message>
    <message numerus="yes">
        <source>%n areas could not be read: %1</source>
        <translation>
            <numerusform>%n область не удалось прочитать: %1</numerusform>
            <numerusform>%n области не удалось прочитать: %1</numerusform>
            <numerusform>%n областей не удалось прочитать: %1</numerusform>
        </translation>
    </message>
</context>
</TS>
