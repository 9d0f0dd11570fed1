<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>Zorvane EVK Firmware Downloader</source>
        <translation>Zorvane EVK 韌體下載器</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Zorvane EVK Firmware Downloader&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Zorvane EVK 韌體下載器&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;About ZorvUSB&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;關於 ZorvUSB&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;Language:&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;語言：&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>choose UI language</source>
        <translation>選擇介面語言</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;Log Level:&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;記錄等級：&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Log level&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;記錄等級&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>錯誤</translation>
    </message>
    <message>
        <source>Warn</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>注意</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>資訊</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>除錯</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Clear the log output below.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;清除下方的記錄輸出。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Log&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;記錄&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Firmware Program Parameters&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;韌體燒錄參數&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Firmware Program Parameters(HEX)&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;韌體燒錄參數（十六進位）&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>CMD0</source>
        <translation>CMD0</translation>
    </message>
    <message>
        <source>CMD1</source>
        <translation>CMD1</translation>
    </message>
    <message>
        <source>CMD2</source>
        <translation>CMD2</translation>
    </message>
    <message>
        <source>CMD3</source>
        <translation>CMD3</translation>
    </message>
    <message>
        <source>CMD4</source>
        <translation>CMD4</translation>
    </message>
    <message>
        <source>CMD5</source>
        <translation>CMD5</translation>
    </message>
    <message>
        <source>CMD6</source>
        <translation>CMD6</translation>
    </message>
    <message>
        <source>CMD7</source>
        <translation>CMD7</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Zorvane Development Boards List&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Zorvane 開發板清單&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Zorvane development boards list</source>
        <translation>Zorvane 開發板清單</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;Board&apos;s Config:&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;開發板設定：&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Clean board configuration file list.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;清空開發板設定檔清單。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Find board configuration file.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;尋找開發板設定檔。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>瀏覽</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;Firmware:&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot;font-weight:600;&quot;&gt;韌體：&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Clear the file selection list.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;清空檔案選擇清單。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Find firmware files from file system.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;從檔案系統中尋找韌體檔案。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Firmware memory offset, DRAM_START_ADDRESS + offset is the address this firmware will be loaded into.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;韌體記憶體位移，韌體將載入至位址 DRAM_START_ADDRESS + 位移處。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Board filter, select the boards type that you want to see in the camera list.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;開發板篩選，選擇要在開發板清單中顯示的開發板類型。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Verify firmware programming result.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;驗證韌體燒錄結果。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Verify</source>
        <translation>驗證</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Read PTB partition during firmware programming.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;燒錄韌體時讀取 PTB 分割區。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Read PTB</source>
        <translation>讀取 PTB</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Start to download firmware to development board.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;開始將韌體下載到開發板。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Board Infomation&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;開發板資訊&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>序號</translation>
    </message>
    <message>
        <source>Serial Number Not Set</source>
        <translation>未設定序號</translation>
    </message>
    <message>
        <source>Device Node</source>
        <translation>裝置節點</translation>
    </message>
    <message>
        <source>Deivce Node: Unknown</source>
        <translation>裝置節點：未知</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;MAC Address&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;MAC 位址&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>ETH0</source>
        <translation>ETH0</translation>
    </message>
    <message>
        <source>ETH0: Unknown</source>
        <translation>ETH0：未知</translation>
    </message>
    <message>
        <source>ETH1</source>
        <translation>ETH1</translation>
    </message>
    <message>
        <source>ETH1: Unknown</source>
        <translation>ETH1：未知</translation>
    </message>
    <message>
        <source>WiFi0</source>
        <translation>WiFi0</translation>
    </message>
    <message>
        <source>WiFi0: Unknown</source>
        <translation>WiFi0：未知</translation>
    </message>
    <message>
        <source>WiFi1</source>
        <translation>WiFi1</translation>
    </message>
    <message>
        <source>WiFi1: Unknown</source>
        <translation>WiFi1：未知</translation>
    </message>
    <message>
        <source>USB0</source>
        <translation>USB0</translation>
    </message>
    <message>
        <source>USB0: Unknown</source>
        <translation>USB0：未知</translation>
    </message>
    <message>
        <source>USB1</source>
        <translation>USB1</translation>
    </message>
    <message>
        <source>USB1: Unknown</source>
        <translation>USB1：未知</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>&amp;Close</source>
        <translation>關閉(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>確定(&amp;O)</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>取消(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>是(&amp;Y)</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>否(&amp;N)</translation>
    </message>
</context>
<context>
    <name>VersionDialog</name>
    <message>
        <source>&lt;p&gt;Firmware downloader for Zorvane development boards.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Zorvane 開發板韌體下載器。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Based on &lt;b&gt;Qt %1&lt;/b&gt;&lt;br/&gt;</source>
        <translation>基於 &lt;b&gt;Qt %1&lt;/b&gt;&lt;br/&gt;</translation>
    </message>
    <message>
        <source>&lt;br/&gt;Built by &lt;b&gt;%1&lt;/b&gt;&lt;br/&gt;</source>
        <translation>&lt;br/&gt;編譯器：&lt;b&gt;%1&lt;/b&gt;&lt;br/&gt;</translation>
    </message>
    <message>
        <source>&lt;br/&gt;Built on &lt;b&gt;%1 at %2&lt;/b&gt;&lt;br/&gt;</source>
        <translation>&lt;br/&gt;建置於 &lt;b&gt;%1 %2&lt;/b&gt;&lt;br/&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;Copyright (C) Zorvane. All rights reserved.&lt;/p&gt;&lt;p&gt;The program is provided AS IS with NO WARRANTY OF ANY KIND.&lt;/p&gt;</source>
        <translation>&lt;p&gt;版權所有 (C) Zorvane。保留所有權利。&lt;/p&gt;&lt;p&gt;本程式依「現狀」提供，不提供任何形式的保證。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>關於 %1</translation>
    </message>
</context>
<context>
    <name>ZorbootWizard</name>
    <message>
        <source>Zorboot Wizard</source>
        <translation>Zorboot 精靈</translation>
    </message>
    <message>
        <source>Read Memory</source>
        <translation>讀取記憶體</translation>
    </message>
    <message>
        <source>Test Memory</source>
        <translation>測試記憶體</translation>
    </message>
    <message>
        <source>Address: </source>
        <translation>位址：</translation>
    </message>
    <message>
        <source>Length: </source>
        <translation>長度：</translation>
    </message>
    <message>
        <source>Bytes</source>
        <translation>位元組</translation>
    </message>
    <message>
        <source>Rounds: </source>
        <translation>輪數：</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>Interval: </source>
        <translation>間隔：</translation>
    </message>
    <message>
        <source>500</source>
        <translation>500</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>毫秒</translation>
    </message>
    <message>
        <source>Read BST</source>
        <translation>讀取 BST</translation>
    </message>
    <message>
        <source>Read BLD</source>
        <translation>讀取 BLD</translation>
    </message>
    <message>
        <source>Read PRI</source>
        <translation>讀取 PRI</translation>
    </message>
    <message>
        <source>Read RMD</source>
        <translation>讀取 RMD</translation>
    </message>
    <message>
        <source>Read ROM</source>
        <translation>讀取 ROM</translation>
    </message>
    <message>
        <source>Read DSP</source>
        <translation>讀取 DSP</translation>
    </message>
    <message>
        <source>Read PTB</source>
        <translation>讀取 PTB</translation>
    </message>
    <message>
        <source>Boot Loader: </source>
        <translation>開機載入程式：</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>瀏覽</translation>
    </message>
    <message>
        <source>Save Location: </source>
        <translation>儲存位置：</translation>
    </message>
</context>
<context>
    <name>ZorvElf</name>
    <message>
        <source>Failed loading file %1</source>
        <translation>載入檔案 %1 失敗</translation>
    </message>
    <message>
        <source>Currently ARM ELF64 is not supported!</source>
        <translation>目前不支援 ARM ELF64！</translation>
    </message>
    <message>
        <source>Only ARM ELF32 is supported!</source>
        <translation>僅支援 ARM ELF32！</translation>
    </message>
</context>
<context>
    <name>ZorvElfReader</name>
    <message>
        <source>Failed to create folder %1!</source>
        <translation>建立資料夾 %1 失敗！</translation>
    </message>
    <message>
        <source>%1: Segment[%2] loads at 0x%3 to 0x%4, overlapping Segment[%5] at 0x%6 to 0x%7!</source>
        <translation>%1：區段[%2] 的載入位址 0x%3 至 0x%4 與區段[%5] 的 0x%6 至 0x%7 重疊！</translation>
    </message>
    <message>
        <source>%1: the image from 0x%2 to 0x%3 is more than a board can take (0x%4 bytes at most)!</source>
        <translation>%1：映像從 0x%2 到 0x%3，超出開發板所能容納的大小（最多 0x%4 位元組）！</translation>
    </message>
    <message>
        <source>%1: Section[%2] &quot;%3&quot; at 0x%4 has its bytes at file offset 0x%5 to 0x%6, outside every loadable segment!</source>
        <translation>%1：節區[%2]「%3」（位址 0x%4）的資料位於檔案偏移 0x%5 至 0x%6，不在任何可載入區段內！</translation>
    </message>
    <message>
        <source>%1 is not ARM ELF!</source>
        <translation>%1 不是 ARM ELF 檔案！</translation>
    </message>
    <message>
        <source>Failed to open %1 for writing!</source>
        <translation>無法開啟 %1 以寫入！</translation>
    </message>
    <message>
        <source>Padding %1 bytes!</source>
        <translation>填補 %1 個位元組！</translation>
    </message>
    <message>
        <source>Failed writing %1</source>
        <translation>寫入 %1 失敗</translation>
    </message>
</context>
<context>
    <name>ZorvUSB</name>
    <message>
        <source>&lt;b&gt;Cannot close the program while downloading firmware!&lt;/b&gt;</source>
        <translation>&lt;b&gt;正在下載韌體，無法關閉程式！&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Invalid firmware start offset: 0x%1! This value should be greater than or equal to 0x%2!</source>
        <translation>韌體起始位移無效：0x%1！此值應大於或等於 0x%2！</translation>
    </message>
    <message>
        <source>Invalid firmware start offset: 0x%1! This value should be aligned with 4!</source>
        <translation>韌體起始位移無效：0x%1！此值應以 4 位元組對齊！</translation>
    </message>
    <message>
        <source>%1 left the bus while the wizard was open; nothing is started for it.</source>
        <translation>精靈開啟期間 %1 已從匯流排中斷，不會為其啟動任何作業。</translation>
    </message>
    <message>
        <source>Choose Firmware for board %1</source>
        <translation>為開發板 %1 選擇韌體</translation>
    </message>
    <message>
        <source>*.bin(*.bin);;*.elf(*.elf);;*.out(*.out);;*.bin, *.elf, *.out(*.bin *.elf *.out)</source>
        <translation>*.bin(*.bin);;*.elf(*.elf);;*.out(*.out);;*.bin, *.elf, *.out(*.bin *.elf *.out)</translation>
    </message>
    <message>
        <source>Choose %1 Board Configuration File</source>
        <translation>選擇 %1 開發板設定檔</translation>
    </message>
    <message>
        <source>*.kvd(*.kvd);;*.*(*)</source>
        <translation>*.kvd(*.kvd);;*.*(*)</translation>
    </message>
    <message>
        <source>%1 restarted to go on with its download, but its board kind is %2: choose %2 and download again to program it.</source>
        <translation>%1 已重新啟動以繼續其下載，但其開發板類型為 %2：請選擇 %2 並再次下載以燒錄它。</translation>
    </message>
    <message>
        <source>A board command is running. Stop it and close the program?</source>
        <translation>開發板命令正在執行。要停止它並關閉程式嗎？</translation>
    </message>
    <message>
        <source>the length is 0</source>
        <translation>長度為 0</translation>
    </message>
    <message>
        <source>the address is empty</source>
        <translation>位址為空</translation>
    </message>
    <message>
        <source>the address is empty and the length is 0</source>
        <translation>位址為空且長度為 0</translation>
    </message>
    <message>
        <source>The memory read is not started: %1!</source>
        <translation>未啟動記憶體讀取：%1！</translation>
    </message>
    <message>
        <source>The memory test is not started: %1!</source>
        <translation>未啟動記憶體測試：%1！</translation>
    </message>
    <message>
        <source>the rounds are empty</source>
        <translation>輪數為空</translation>
    </message>
    <message>
        <source>%1, and the rounds are empty</source>
        <translation>%1，且輪數為空</translation>
    </message>
    <message>
        <source>%1 restarted to go on with its download, but no firmware is chosen: choose one and download again to program it.</source>
        <translation>%1 已重新啟動以繼續其下載，但未選擇韌體：請選擇一個韌體並再次下載以燒錄它。</translation>
    </message>
    <message>
        <source>The automatic download of %1 waits for the board commands to end.</source>
        <translation>%1 的自動下載正在等待開發板命令結束。</translation>
    </message>
    <message>
        <source>Invalid firmware start offset: 0x%1! With the DRAM start 0x%2, this value should be less than or equal to 0x%3!</source>
        <translation>韌體起始位移無效：0x%1！DRAM 起始位址為 0x%2 時，此值應小於或等於 0x%3！</translation>
    </message>
    <message>
        <source>%1 bytes from 0x%2 pass the end of the 4 GiB address space</source>
        <translation>從 0x%2 起的 %1 位元組超出了 4 GiB 位址空間的結尾</translation>
    </message>
    <message>
        <source>0x%1 lies below the DRAM start 0x%2</source>
        <translation>0x%1 低於 DRAM 起始位址 0x%2</translation>
    </message>
    <message>
        <source>Nothing is read: the save location is empty!</source>
        <translation>未讀取任何資料：儲存位置為空！</translation>
    </message>
    <message>
        <source>%1 restarted to go on with its download, but the running download has no firmware: press Download when it has ended to program it.</source>
        <translation>%1 已重新啟動以繼續其下載，但正在執行的下載沒有韌體：請在其結束後按下載按鈕以燒錄它。</translation>
    </message>
    <message>
        <source>the board kind of %1 is unknown, so is its DRAM start</source>
        <translation>%1 的開發板類型未知，其 DRAM 起始位址也就未知</translation>
    </message>
    <message>
        <source>%1 is left out of the download: its board kind is unknown, so are its DRAM start and the addresses of its records!</source>
        <translation>%1 未加入下載：其開發板類型未知，其 DRAM 起始位址和記錄位址也就未知！</translation>
    </message>
    <message>
        <source>%1 is in its boot loader with board id %2, that of board kind %3, while the download waits for its %4 boards back from their DRAM initialisation: a board whose boot loader reports an id that its board kind does not have is not programmed!</source>
        <translation>%1 處於其開機載入程式中，開發板 ID 為 %2，即開發板類型 %3 的 ID，而本次下載正在等待其 %4 開發板在 DRAM 初始化後回來：開機載入程式回報的 ID 不屬於其開發板類型的開發板不會被燒錄！</translation>
    </message>
    <message>
        <source>%1 is in its boot loader with board id %2, which no board kind has, while the download waits for its %3 boards back from their DRAM initialisation: a board whose boot loader reports an id that its board kind does not have is not programmed!</source>
        <translation>%1 處於其開機載入程式中，開發板 ID 為 %2，沒有任何開發板類型使用此 ID，而本次下載正在等待其 %3 開發板在 DRAM 初始化後回來：開機載入程式回報的 ID 不屬於其開發板類型的開發板不會被燒錄！</translation>
    </message>
    <message>
        <source>%1 board(s) were not seen back in their boot loader as %2 boards after DRAM initialisation; their firmware download is given up!</source>
        <translation>%1 片開發板在 DRAM 初始化後未以 %2 開發板的身分回到其開機載入程式，已放棄為其下載韌體！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbDataModel</name>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>就緒</translation>
    </message>
    <message>
        <source>Preparing</source>
        <translation>準備中</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>下載中</translation>
    </message>
    <message>
        <source>Programming</source>
        <translation>燒錄中</translation>
    </message>
    <message>
        <source>Transferring</source>
        <translation>傳輸中</translation>
    </message>
    <message>
        <source>Waiting for validation</source>
        <translation>等待驗證</translation>
    </message>
    <message>
        <source>Waiting for reboot</source>
        <translation>等待重新開機</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>Failed to verify</source>
        <translation>驗證失敗</translation>
    </message>
    <message>
        <source>Failed to reboot</source>
        <translation>重新開機失敗</translation>
    </message>
    <message>
        <source>Start loading DRAM</source>
        <translation>開始載入 DRAM</translation>
    </message>
    <message>
        <source>Loading DRAM Done</source>
        <translation>DRAM 載入完成</translation>
    </message>
    <message>
        <source>Start loading HAL</source>
        <translation>開始載入 HAL</translation>
    </message>
    <message>
        <source>Loading HAL Done</source>
        <translation>HAL 載入完成</translation>
    </message>
    <message>
        <source>Start loading BLD</source>
        <translation>開始載入 BLD</translation>
    </message>
    <message>
        <source>Init Board Done</source>
        <translation>開發板初始化完成</translation>
    </message>
    <message>
        <source>Ready to Receive</source>
        <translation>準備接收</translation>
    </message>
    <message>
        <source>USB</source>
        <translation>USB</translation>
    </message>
    <message>
        <source>Zorboot</source>
        <translation>Zorboot</translation>
    </message>
    <message>
        <source>HAL file is %1, BLD is %2!</source>
        <translation>HAL 檔案為 %1，BLD 為 %2！</translation>
    </message>
    <message>
        <source>%1&apos;s DRAM start address is 0x%2, memfwprog addr is 0x%3</source>
        <translation>%1 的 DRAM 起始位址為 0x%2，memfwprog 位址為 0x%3</translation>
    </message>
    <message>
        <source>USB device: %1 has been added already</source>
        <translation>USB 裝置 %1 已加入</translation>
    </message>
    <message>
        <source>Found new Zorv USB device: %1</source>
        <translation>發現新的 Zorv USB 裝置：%1</translation>
    </message>
    <message>
        <source>Received zorv_usb_found signal, but %1 is not found!</source>
        <translation>收到 zorv_usb_found 訊號，但找不到 %1！</translation>
    </message>
    <message>
        <source>Zorv USB device %1 is removed</source>
        <translation>Zorv USB 裝置 %1 已移除</translation>
    </message>
    <message>
        <source>%1 status is %2</source>
        <translation>%1 的狀態為 %2</translation>
    </message>
    <message>
        <source>Chip Type</source>
        <translation>晶片類型</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>模式</translation>
    </message>
    <message>
        <source>Device Node</source>
        <translation>裝置節點</translation>
    </message>
    <message>
        <source>Device Status</source>
        <translation>裝置狀態</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>進度</translation>
    </message>
    <message>
        <source>Chip type %1 is selected!</source>
        <translation>已選擇晶片類型 %1！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbDevManager</name>
    <message>
        <source>libusb_init()</source>
        <translation>libusb_init() 失敗</translation>
    </message>
    <message>
        <source>Failed to get config descriptor!</source>
        <translation>取得組態描述元失敗！</translation>
    </message>
    <message>
        <source> Input endpoint is 0x%1</source>
        <translation>輸入端點為 0x%1</translation>
    </message>
    <message>
        <source>Output endpoint is 0x%1</source>
        <translation>輸出端點為 0x%1</translation>
    </message>
    <message>
        <source>Reading PTB is disabled during firmware programming!</source>
        <translation>燒錄韌體期間已停用讀取 PTB！</translation>
    </message>
    <message>
        <source>Failed to get PTB data!</source>
        <translation>取得 PTB 資料失敗！</translation>
    </message>
    <message>
        <source>Failed to get firmware programming result!</source>
        <translation>取得韌體燒錄結果失敗！</translation>
    </message>
    <message>
        <source>Partition %1: %2</source>
        <translation>分割區 %1：%2</translation>
    </message>
    <message>
        <source>Starting thread 0x%1 !</source>
        <translation>正在啟動執行緒 0x%1！</translation>
    </message>
    <message>
        <source>Firmware thread %1 is still running!</source>
        <translation>韌體執行緒 %1 仍在執行！</translation>
    </message>
    <message>
        <source>Dram init thread %1 is still running!</source>
        <translation>DRAM 初始化執行緒 %1 仍在執行！</translation>
    </message>
    <message>
        <source>Zorboot command thread %1 is still running!</source>
        <translation>Zorboot 命令執行緒 %1 仍在執行！</translation>
    </message>
    <message>
        <source>Firmware thread %1 is finished!</source>
        <translation>韌體執行緒 %1 已結束！</translation>
    </message>
    <message>
        <source>Dram init thread %1 is finished!</source>
        <translation>DRAM 初始化執行緒 %1 已結束！</translation>
    </message>
    <message>
        <source>Zorboot command thread %1 finished!</source>
        <translation>Zorboot 命令執行緒 %1 已結束！</translation>
    </message>
    <message>
        <source>No permission to open %1: install the udev rule %2 (copy it to /etc/udev/rules.d, then run &quot;udevadm control --reload-rules &amp;&amp; udevadm trigger&quot; as root) and plug the board in again</source>
        <translation>沒有開啟 %1 的權限：請安裝 udev 規則 %2（將其複製到 /etc/udev/rules.d，再以 root 身分執行「udevadm control --reload-rules &amp;&amp; udevadm trigger」），然後重新插入開發板</translation>
    </message>
    <message>
        <source>Failed sending command &quot;Ready To Send&quot;!</source>
        <translation>傳送命令「Ready To Send」失敗！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbDevice</name>
    <message>
        <source>The host has no USB transfer memory for %1 bytes at once; sending %2 bytes at a time.</source>
        <translation>主機的 USB 傳輸記憶體不足以一次傳輸 %1 位元組；改為每次傳送 %2 位元組。</translation>
    </message>
    <message>
        <source>The host has no USB transfer memory left for %1 bytes: close other programs that use USB devices, or raise the usbcore parameter usbfs_memory_mb.</source>
        <translation>主機已沒有可用於傳輸 %1 位元組的 USB 傳輸記憶體：請關閉其他使用 USB 裝置的程式，或調大 usbcore 參數 usbfs_memory_mb。</translation>
    </message>
    <message>
        <source>libusb_bulk_transfer moved no data through endpoint %1, %2 of %3 bytes transfered after %4 attempts!</source>
        <translation>libusb_bulk_transfer 經端點 %1 未傳輸資料：嘗試 %4 次後，%3 位元組中已傳輸 %2 位元組！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbDeviceNotifier</name>
    <message>
        <source>libusb reports no hotplug events: boards that arrive or leave are found by scanning the bus every %1 ms</source>
        <translation>libusb 不提供熱插拔事件：每 %1 毫秒掃描一次匯流排，以發現接入或移除的開發板</translation>
    </message>
</context>
<context>
    <name>ZorvUsbDramInitSession</name>
    <message>
        <source>Re-initializing %1 timeout!</source>
        <translation>重新初始化 %1 逾時！</translation>
    </message>
    <message>
        <source>Initialize %1 successfully!</source>
        <translation>%1 初始化成功！</translation>
    </message>
    <message>
        <source>Failed to intialize dram for %1</source>
        <translation>為 %1 初始化 DRAM 失敗</translation>
    </message>
    <message>
        <source>Failed to load %1</source>
        <translation>載入 %1 失敗</translation>
    </message>
    <message>
        <source>Failed to resolve symbol %1</source>
        <translation>解析符號 %1 失敗</translation>
    </message>
    <message>
        <source>%1.bin does not exist! Ignore...</source>
        <translation>%1.bin 不存在！已略過……</translation>
    </message>
    <message>
        <source>%1: Failed to send %2!</source>
        <translation>%1：傳送 %2 失敗！</translation>
    </message>
    <message>
        <source>Failed to write board info!</source>
        <translation>寫入開發板資訊失敗！</translation>
    </message>
    <message>
        <source>Start writing to 0x%1, data size %2!</source>
        <translation>開始寫入 0x%1，資料大小 %2！</translation>
    </message>
    <message>
        <source>Boot media is set to %1(0x%2)</source>
        <translation>開機媒體設為 %1(0x%2)</translation>
    </message>
    <message>
        <source>usb_boot_write error: Address: %1, Value: %2</source>
        <translation>usb_boot_write 錯誤：位址 %1，值 %2</translation>
    </message>
    <message>
        <source>Board Info is not set!</source>
        <translation>未設定開發板資訊！</translation>
    </message>
    <message>
        <source>HAL image %1 does not fit below 4 GiB: its %2 bytes at address 0x%3 would pass 0xffffffff!</source>
        <translation>HAL 映像 %1 超出 4 GiB 位址空間：它的 %2 位元組從位址 0x%3 起將越過 0xffffffff！</translation>
    </message>
    <message>
        <source>Boot loader %1 does not fit below 4 GiB: its %2 bytes at address 0x%3 would pass 0xffffffff!</source>
        <translation>開機載入程式 %1 超出 4 GiB 位址空間：它的 %2 位元組從位址 0x%3 起將越過 0xffffffff！</translation>
    </message>
    <message>
        <source>The board-info record does not fit below 4 GiB: its %1 bytes at address 0x%2 would pass 0xffffffff!</source>
        <translation>開發板資訊記錄超出 4 GiB 位址空間：它的 %1 位元組從位址 0x%2 起將越過 0xffffffff！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbFirmwareSession</name>
    <message>
        <source>Firmware %1 has different memfwprog start address: 0x%2, default address is 0x%3.</source>
        <translation>韌體 %1 的 memfwprog 起始位址不同：0x%2，預設位址為 0x%3。</translation>
    </message>
    <message>
        <source>memfwprog address 0x%1 read from %2 is invalid, the address should be at least greater than 0x%3!</source>
        <translation>從 %2 讀取的 memfwprog 位址 0x%1 無效，該位址至少應大於 0x%3！</translation>
    </message>
    <message>
        <source>%1 is an invalid ELF file!</source>
        <translation>%1 不是有效的 ELF 檔案！</translation>
    </message>
    <message>
        <source>File %1 doesn&apos;t exist!</source>
        <translation>檔案 %1 不存在！</translation>
    </message>
    <message>
        <source>%1 Transfer finished successfully!</source>
        <translation>%1 傳輸成功完成！</translation>
    </message>
    <message>
        <source>%1 Transfer failed!</source>
        <translation>%1 傳輸失敗！</translation>
    </message>
    <message>
        <source>Failed removing %1, please remove it manually!</source>
        <translation>刪除 %1 失敗，請手動刪除！</translation>
    </message>
    <message>
        <source>%1 is removed!</source>
        <translation>%1 已移除！</translation>
    </message>
    <message>
        <source>Waiting for validation of %1 timeout!</source>
        <translation>等待 %1 驗證逾時！</translation>
    </message>
    <message>
        <source>Waiting for reboot of %1 timeout!</source>
        <translation>等待 %1 重新開機逾時！</translation>
    </message>
    <message>
        <source>Failed to open file %1!</source>
        <translation>開啟檔案 %1 失敗！</translation>
    </message>
    <message>
        <source>Invalid binary file %1</source>
        <translation>無效的二進位檔案 %1</translation>
    </message>
    <message>
        <source>Failed to seek offset %1 bytes!</source>
        <translation>移至位移 %1 位元組失敗！</translation>
    </message>
    <message>
        <source>Failed to read memfwresult address!</source>
        <translation>讀取 memfwresult 位址失敗！</translation>
    </message>
    <message>
        <source>Memfwresult address is 0x%1</source>
        <translation>memfwresult 位址為 0x%1</translation>
    </message>
    <message>
        <source>Failed to read memfwcmd address!</source>
        <translation>讀取 memfwcmd 位址失敗！</translation>
    </message>
    <message>
        <source>Memfwcmd address is 0x%1</source>
        <translation>memfwcmd 位址為 0x%1</translation>
    </message>
    <message>
        <source>Invalid parameters!</source>
        <translation>參數無效！</translation>
    </message>
    <message>
        <source>Failed to open USB device: %1!</source>
        <translation>開啟 USB 裝置失敗：%1！</translation>
    </message>
    <message>
        <source>Failed to claim USB interface %1</source>
        <translation>佔用 USB 介面 %1 失敗</translation>
    </message>
    <message>
        <source>Failed sending firmware program parameters!</source>
        <translation>傳送韌體燒錄參數失敗！</translation>
    </message>
    <message>
        <source>Failed receiving response from %1!</source>
        <translation>接收 %1 的回應失敗！</translation>
    </message>
    <message>
        <source>Received response from %1, but result is failed!</source>
        <translation>已收到 %1 的回應，但結果為失敗！</translation>
    </message>
    <message>
        <source>Failed to send &quot;start to receive data&quot; command!</source>
        <translation>傳送「開始接收資料」命令失敗！</translation>
    </message>
    <message>
        <source>Failed sending data %1 bytes!</source>
        <translation>傳送 %1 位元組資料失敗！</translation>
    </message>
    <message>
        <source>Error has occured during data transportation!</source>
        <translation>資料傳輸過程中發生錯誤！</translation>
    </message>
    <message>
        <source>Failed to release interface %1</source>
        <translation>釋放介面 %1 失敗</translation>
    </message>
    <message>
        <source>File %1 does not exist!</source>
        <translation>檔案 %1 不存在！</translation>
    </message>
    <message>
        <source>Invalid usb device!</source>
        <translation>無效的 USB 裝置！</translation>
    </message>
    <message>
        <source>Failed to send ready to receive data command!</source>
        <translation>傳送「準備接收資料」命令失敗！</translation>
    </message>
    <message>
        <source>%1 is ready to receive data!</source>
        <translation>%1 已準備好接收資料！</translation>
    </message>
    <message>
        <source>Failed to send start to receive data command!</source>
        <translation>傳送「開始接收資料」命令失敗！</translation>
    </message>
    <message>
        <source>%1 is about to receive data!</source>
        <translation>%1 即將接收資料！</translation>
    </message>
    <message>
        <source>Failed sending data to %1!</source>
        <translation>向 %1 傳送資料失敗！</translation>
    </message>
    <message>
        <source>Failed to receive response from %1</source>
        <translation>接收 %1 的回應失敗</translation>
    </message>
    <message>
        <source>%1 starts to receive data!</source>
        <translation>%1 開始接收資料！</translation>
    </message>
    <message>
        <source>Failed to release %1 interface %2</source>
        <translation>釋放 %1 的介面 %2 失敗</translation>
    </message>
    <message>
        <source>Failed transffering file %1 through USB: %2!</source>
        <translation>透過 USB 傳輸檔案 %1 失敗：%2！</translation>
    </message>
    <message>
        <source>No memory to read file %1 for its transfer!</source>
        <translation>記憶體不足，無法讀取檔案 %1 以進行傳輸！</translation>
    </message>
    <message>
        <source>Failed reading file %1 at offset %2: it was cut short or cannot be read!</source>
        <translation>在位移 %2 處讀取檔案 %1 失敗：檔案已被截短或無法讀取！</translation>
    </message>
    <message>
        <source>%1: the download writes %2 to the board!</source>
        <translation>%1：本次下載將向開發板寫入%2！</translation>
    </message>
    <message>
        <source>an empty serial number</source>
        <translation>空的序號</translation>
    </message>
    <message>
        <source>all-zero MAC addresses</source>
        <translation>全為零的 MAC 位址</translation>
    </message>
    <message>
        <source>an empty serial number and all-zero MAC addresses</source>
        <translation>空的序號和全為零的 MAC 位址</translation>
    </message>
    <message>
        <source>%1 is a folder, not a firmware file!</source>
        <translation>%1 是資料夾，不是韌體檔案！</translation>
    </message>
    <message>
        <source>Cannot read firmware file %1: %2!</source>
        <translation>無法讀取韌體檔案 %1：%2！</translation>
    </message>
    <message>
        <source>Firmware file %1 is empty!</source>
        <translation>韌體檔案 %1 是空的！</translation>
    </message>
    <message>
        <source>The %1 address 0x%2 in firmware %3 lies below the DRAM start 0x%4: is it a firmware image of this board kind?</source>
        <translation>韌體 %3 中的 %1 位址 0x%2 低於 DRAM 起始位址 0x%4：它是這種開發板的韌體映像嗎？</translation>
    </message>
    <message>
        <source>The %1 address 0x%2 in firmware %3 leaves no room below 4 GiB for its %4 bytes!</source>
        <translation>韌體 %3 中的 %1 位址 0x%2 之後到 4 GiB 為止容不下它的 %4 位元組！</translation>
    </message>
    <message>
        <source>Firmware %1 does not fit below 4 GiB: its %2 bytes at load address 0x%3 would pass 0xffffffff!</source>
        <translation>韌體 %1 超出 4 GiB 位址空間：它的 %2 位元組從載入位址 0x%3 起將越過 0xffffffff！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbSetting</name>
    <message>
        <source>%1 gives no DramStartAddress: board kind %2 is left out!</source>
        <translation>%1 未提供 DramStartAddress：開發板類型 %2 已被略過！</translation>
    </message>
    <message>
        <source>%1 gives DramStartAddress &quot;%2&quot;, which is not a hexadecimal address: board kind %3 is left out!</source>
        <translation>%1 提供的 DramStartAddress「%2」不是十六進位位址：開發板類型 %3 已被略過！</translation>
    </message>
    <message>
        <source>%1 gives DramStartAddress &quot;%2&quot;, which is wider than 32 bits: board kind %3 is left out!</source>
        <translation>%1 提供的 DramStartAddress「%2」超過 32 位元：開發板類型 %3 已被略過！</translation>
    </message>
    <message>
        <source>%1 gives DramStartAddress &quot;%2&quot;, which leaves no room below 4 GiB for firmware at the smallest start offset 0x%3: board kind %4 is left out!</source>
        <translation>%1 提供的 DramStartAddress「%2」在最小起始位移 0x%3 處未給韌體留下 4 GiB 以下的空間：開發板類型 %4 已被略過！</translation>
    </message>
    <message>
        <source>%1 gives Id %2, as %3 does for board kind %4: board kind %5 is left out!</source>
        <translation>%1 提供的 Id %2 與 %3 為開發板類型 %4 提供的相同：開發板類型 %5 已被略過！</translation>
    </message>
    <message>
        <source>%1 gives Product &quot;%2&quot;, as %3 does for board kind %4: board kind %5 is left out!</source>
        <translation>%1 提供的 Product「%2」與 %3 為開發板類型 %4 提供的相同：開發板類型 %5 已被略過！</translation>
    </message>
    <message>
        <source>%1 gives no Id: board kind %2 is left out!</source>
        <translation>%1 未提供 Id：開發板類型 %2 已被略過！</translation>
    </message>
    <message>
        <source>%1 gives Id &quot;%2&quot;, which is not a decimal number from 1 to %3: board kind %4 is left out!</source>
        <translation>%1 提供的 Id &quot;%2&quot; 不是 1 到 %3 之間的十進位數：開發板類型 %4 已被略過！</translation>
    </message>
</context>
<context>
    <name>ZorvUsbZorbootSession</name>
    <message>
        <source>Failed sending command &quot;Ready To Send&quot;!</source>
        <translation>傳送命令「Ready To Send」失敗！</translation>
    </message>
    <message>
        <source>Invalid memory address may be accessed, device needs to restart!</source>
        <translation>可能存取了無效的記憶體位址，裝置需要重新啟動！</translation>
    </message>
    <message>
        <source>Invalid length: %1, %2 bytes were requested!</source>
        <translation>長度無效：%1，要求了 %2 位元組！</translation>
    </message>
    <message>
        <source>%1 of %2 bytes is larger than %3 bytes!</source>
        <translation>%1 的大小 %2 位元組超過了 %3 位元組！</translation>
    </message>
    <message>
        <source>%1 does not exist! Ignore...</source>
        <translation>%1 不存在！已略過……</translation>
    </message>
    <message>
        <source>Failed sending command &quot;Send Data&quot;!</source>
        <translation>傳送命令「Send Data」失敗！</translation>
    </message>
    <message>
        <source>Reading %1 from %2 timed out!</source>
        <translation>從 %2 讀取 %1 逾時！</translation>
    </message>
    <message>
        <source>%1 is read successfully!</source>
        <translation>%1 讀取成功！</translation>
    </message>
    <message>
        <source>Failed reading data: %1</source>
        <translation>讀取資料失敗：%1</translation>
    </message>
    <message>
        <source>Read %1 bytes data failed: %2</source>
        <translation>讀取 %1 位元組資料失敗：%2</translation>
    </message>
    <message>
        <source>Unsupported command!</source>
        <translation>不支援的命令！</translation>
    </message>
    <message>
        <source>In USB mode, only &quot;mem dump&quot; is supported!</source>
        <translation>USB 模式下僅支援「mem dump」！</translation>
    </message>
    <message>
        <source>Memory test round %1</source>
        <translation>記憶體測試第 %1 輪</translation>
    </message>
    <message>
        <source>Failed to write data to address 0x%1</source>
        <translation>寫入資料至位址 0x%1 失敗</translation>
    </message>
    <message>
        <source>Failed to read data from address 0x%1</source>
        <translation>從位址 0x%1 讀取資料失敗</translation>
    </message>
    <message>
        <source>Dumped %1 bytes of data!</source>
        <translation>已傾印 %1 位元組資料！</translation>
    </message>
    <message>
        <source>Failed to open %1 for writing!</source>
        <translation>無法開啟 %1 以寫入！</translation>
    </message>
    <message>
        <source>Failed writing %1</source>
        <translation>寫入 %1 失敗</translation>
    </message>
    <message>
        <source>Dumped memory is: %1</source>
        <translation>傾印的記憶體為：%1</translation>
    </message>
    <message>
        <source>Only the first %1 bytes are listed; %2 holds all %3 bytes.</source>
        <translation>僅列出前 %1 位元組；%2 中儲存了全部 %3 位元組。</translation>
    </message>
    <message>
        <source>Send %1 bytes data failed: %2</source>
        <translation>傳送 %1 位元組資料失敗：%2</translation>
    </message>
    <message>
        <source>Cannot create the folder %1 for the data read: choose another save location!</source>
        <translation>無法建立儲存讀取資料的資料夾 %1：請選擇其他儲存位置！</translation>
    </message>
    <message>
        <source>The board command on %1 is stopped!</source>
        <translation>%1 上的開發板命令已停止！</translation>
    </message>
    <message>
        <source>Memory test ended. Rounds: %1, bytes: %2, words read back different: %3</source>
        <translation>記憶體測試結束。輪數：%1，位元組數：%2，回讀與寫入不一致的字組：%3 個</translation>
    </message>
</context>
<context>
    <name>ZorvZorbootWizard</name>
    <message>
        <source>Choose file store location</source>
        <translation>選擇檔案儲存位置</translation>
    </message>
    <message>
        <source>Choose an alternative boot loader for board %1</source>
        <translation>為開發板 %1 選擇替代的開機載入程式</translation>
    </message>
    <message>
        <source>*.bin(*.bin);;*.elf(*.elf);;*.bin, *.elf(*.bin *.elf)</source>
        <translation>*.bin(*.bin);;*.elf(*.elf);;*.bin, *.elf(*.bin *.elf)</translation>
    </message>
    <message>
        <source>The boot loader %1 is not a file that can be read: nothing is started!</source>
        <translation>開機載入程式 %1 不是可讀取的檔案：未啟動任何操作！</translation>
    </message>
    <message>
        <source>The boot loader is not started: the board kind of %1 is unknown, so is its DRAM start!</source>
        <translation>未啟動開機載入程式：%1 的開發板類型未知，其 DRAM 起始位址也就未知！</translation>
    </message>
</context>
</TS>
