#!/usr/bin/env python3
"""The driver and its Python helper against a real program under wine: skin_e2e.py <testbin>."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'driver'))
from qvdrive import Drive, Program  # noqa: E402

testbin = sys.argv[1]
d = Drive(testbin)
p = Program.start(testbin, exe='skin_demo.exe')
failures = []


def check(what, ok):
    print(('ok   ' if ok else 'FAIL ') + what)
    if not ok:
        failures.append(what)


try:
    check('window shows', d.wait_window('皮肤演示', timeout=30))
    check('label read', d.text('演示标签') == '等待操作')
    d.click('演示按钮')
    check('button click handled', d.wait('text', '演示标签', equals='已点击 1', timeout=5))
    d.click('演示编辑框')
    d.type('演示编辑框', 'magnet:?xt=一二')
    check('typed text', d.text('演示编辑框') == 'magnet:?xt=一二')
    check('picture name', d.picture('演示图片框') == 'play')
    d.click('演示图片框')
    check('picture switched', d.wait('picture', '演示图片框', equals='pause', timeout=5))
    d.slide('演示滑块条', 30)
    check('slider released at 30', d.wait('text', '演示标签', equals='滑到 30', timeout=5))
    check('slider read', d.slider('演示滑块条') == {'pos': 30, 'max': 100, 'pos2': 0, 'max2': 100, 'idle': False})
    check('rows read', d.rows('演示列表框') == [['1', '第一集.mkv', '0'], ['2', '第二集.mkv', '1']])
    d.dblclick_row('演示列表框', 2)
    check('row double-click', d.wait('text', '演示标签', equals='播放 第二集.mkv', timeout=5))
    check('current row', d.current_row('演示列表框') == 2)
    d.frame_button('演示窗口EX', 1)
    check('menu pops up', d.wait_window('弹出菜单', timeout=5))
    check('menu rows', d.rows('弹出菜单') == [['第一项'], ['分割线'], ['第三项']])
    d.click_row('弹出菜单', 3)
    check('menu index counts separators', d.wait('text', '演示标签', equals='菜单 3', timeout=5))
    with tempfile.TemporaryDirectory() as tmp:
        shot = os.path.join(tmp, 'demo.bmp')
        d.capture('皮肤演示', shot)
        size = os.path.getsize(shot) if os.path.exists(shot) else 0
        check('capture written', size == 54 + 480 * 3 * 300)
    check('unknown control reported', not d.exists('没有的控件'))
    d.click('演示图块', tag='2')
    check('tile told by its tag', d.wait('text', '演示标签', equals='图块 2', timeout=5))
    d.click('打开文件')
    d.file_dialog(os.path.join(testbin, 'skin_demo.exe'), title='DemoOpen')
    check('file chosen in the system dialog',
          d.wait('text', '演示标签', contains='skin_demo.exe', timeout=15))
    d.frame_button('演示窗口EX', 3)
    check('close button ends the program with 0', p.wait_exit(20) == 0)
finally:
    p.kill()

sys.exit(1 if failures else 0)
