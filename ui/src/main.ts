import './style.css';
import { startPage } from './page';

startPage(window.__launcher__, document);
